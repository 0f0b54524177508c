# The SFTP client over libssh.
vesmer_add_component(sftp
  SOURCES
    sftp_client.cpp
    sftp_download.cpp
    sftp_glob.cpp
    sftp_handles.cpp
    sftp_read_df.cpp
  PUBLIC_DEPS vesmer::core vesmer::table
  PRIVATE_DEPS vesmer::logging vesmer::parquet ssh OpenSSL::Crypto)
