# BarDataMatrix: the one-bar cross-section, its table form and its BarMatrix wire form.
vesmer_add_component(bar_data_matrix
  SOURCES
    bar_data_matrix.cpp
  PUBLIC_DEPS vesmer::core vesmer::table vesmer::protos)
