# The SFTP client over libssh.
vesmer_add_component(sftp
  SOURCES
    sftp_client.cpp
    sftp_download.cpp
    sftp_handles.cpp
  PUBLIC_DEPS vesmer::core
  PRIVATE_DEPS vesmer::logging ssh)
