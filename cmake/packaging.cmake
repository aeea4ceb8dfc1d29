# What `cpack` makes of an install: a Debian package on Linux, a zip with the .exe for Windows.
if(WIN32)
  # The zip holds quorvane-mcp.exe at its top, beside the README and the licence.
  install(TARGETS quorvane-mcp RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  install(TARGETS quorvane-mcp RUNTIME DESTINATION bin)
  # A Debian package's documentation folder holds its licence as `copyright` and its history as
  # `changelog.gz`; its manual page and changelog are compressed without a time stamp, so that
  # every build packs the same bytes.
  set(quorvane_doc share/doc/quorvane-mcp)
  set(changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
  file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
  if(NOT changelog_top MATCHES "^quorvane-mcp \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "${changelog} does not begin with version ${PROJECT_VERSION}: ${changelog_top}")
  endif()
  foreach(file changelog quorvane-mcp.1)
    set(source ${PROJECT_SOURCE_DIR}/cmake/debian/${file})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${PROJECT_BINARY_DIR}/${file}.gz
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_BINARY_DIR}/changelog.gz
          DESTINATION ${quorvane_doc})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${quorvane_doc} RENAME copyright)
  install(FILES ${PROJECT_BINARY_DIR}/quorvane-mcp.1.gz DESTINATION share/man/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
          DESTINATION share/lintian/overrides RENAME quorvane-mcp)
endif()

set(CPACK_PACKAGE_NAME quorvane-mcp)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Quorvane <support@quorvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Lets a desktop MCP client use the hosted Quorvane MCP service over stdio")
set(CPACK_PACKAGE_DESCRIPTION
    "quorvane-mcp is started by a desktop MCP client as a local stdio server. It
forwards each JSON-RPC line to the hosted MCP endpoint over HTTPS, with an API
key or a saved browser sign-in (login, logout, status).")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Control files readable by all and writable by root alone, as dpkg-deb makes them.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The shared libraries it links (libcurl, libcrypto, Boost) become the package's dependencies.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # login opens the browser with xdg-open; without it, it prints the address to open by hand.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
endif()

include(CPack)

# The licence's SPDX identifier, from the name LICENSE begins with.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_name LIMIT_COUNT 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_copyright REGEX "^Copyright " LIMIT_COUNT 1)
if(licence_name STREQUAL "MIT License")
  set(quorvane_spdx_license MIT)
else()
  message(FATAL_ERROR "cmake/packaging.cmake: give the SPDX identifier of \"${licence_name}\"")
endif()

# The Boost headers this build compiles with, whose Debian package the bill of materials names.
if(CMAKE_CROSSCOMPILING)
  set(quorvane_boost_header ${QUORVANE_BOOST_HEADERS}/version.hpp)
else()
  get_target_property(boost_include Boost::headers INTERFACE_INCLUDE_DIRECTORIES)
  list(GET boost_include 0 boost_include)
  set(quorvane_boost_header ${boost_include}/boost/version.hpp)
endif()

# What scripts/release.sh needs to describe the artifacts (checksums, bills of materials and the
# package-manager manifests), from the settings of this build.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/release_settings.cmake CONTENT [[
set(QUORVANE_NAME "@CPACK_PACKAGE_NAME@")
set(QUORVANE_VERSION "@PROJECT_VERSION@")
set(QUORVANE_VENDOR "@CPACK_PACKAGE_VENDOR@")
set(QUORVANE_SUMMARY "@CPACK_PACKAGE_DESCRIPTION_SUMMARY@")
set(QUORVANE_LICENSE "@quorvane_spdx_license@")
set(QUORVANE_DOWNLOAD_URL "@QUORVANE_DOWNLOAD_URL@")
set(QUORVANE_HOMEPAGE_URL "@QUORVANE_HOMEPAGE_URL@")
set(QUORVANE_COPYRIGHT "@licence_copyright@")
set(QUORVANE_CXX_COMPILER "@CMAKE_CXX_COMPILER@")
set(QUORVANE_BOOST_HEADER "@quorvane_boost_header@")
]] @ONLY)
