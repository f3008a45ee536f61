# The Debian binary packages, made by CPack's DEB generator from the install components:
#
#   component    package        contents
#   runtime      liborvex1      the three shared libraries and their SONAME links, shlibs and symbols
#   development  liborvex-dev   the header, the unversioned .so links, pkg-config files, CMake package
#   tool         orvex          orvex, the self-extracting stub, their manual pages, bash completion
#   python       python3-orvex  the Python package, when the build installs it
#
# scripts/packages.sh configures a build for them (prefix /usr, Debian's library folder and build
# flags) and runs cpack; cmake/debian_staging.cmake adds what every Debian package carries,
# cmake/debian_control.cmake leaves the loader's cache to the ldconfig trigger and adds the
# Multi-Arch fields, and cmake/debian_python_* are the Python package's maintainer scripts.
#
# Multi-Arch: the libraries and the development files of two architectures can be installed side
# by side (same): everything of theirs that differs between architectures lies below the multiarch
# library folder, and the rest (header, manual page, documentation) is the same for every
# architecture. The tool serves programs of any architecture (foreign).

set(ORVEX_DEB_MAINTAINER "Orvex developers <orvex@example.org>" CACHE STRING
    "Maintainer field of the Debian packages")

set(ORVEX_DEB_COMPONENTS runtime development tool)
get_cmake_property(ORVEX_INSTALL_COMPONENTS COMPONENTS)
if(python IN_LIST ORVEX_INSTALL_COMPONENTS)
  list(APPEND ORVEX_DEB_COMPONENTS python)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvex developers")
set(CPACK_PACKAGE_CONTACT "${ORVEX_DEB_MAINTAINER}")
# CPack indents the descriptions (an empty line separates paragraphs) and would prepend any
# summary other than its own default to each of them; each package has its own first line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_COMPONENTS_ALL ${ORVEX_DEB_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVEX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE orvex)
set(ORVEX_DEB_ABOUT "Orvex packs memory blocks into self-describing LZMA buffers and keeps files in
simple record archives, with a flat C interface.")

set(ORVEX_DEB_RUNTIME liborvex${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ORVEX_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE ${PROJECT_BINARY_DIR}/debian/runtime/triggers "activate-noawait ldconfig\n")
# The symbols file (cmake/debian_symbols): each library's version node with the version that
# brought it, so that dpkg-shlibdeps gives a program the lowest version that has every function
# it calls. A release that adds functions puts them in a node of its own and adds its line there;
# the package test holds the file to the libraries with dpkg-gensymbols.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian_symbols ${PROJECT_BINARY_DIR}/debian/runtime/symbols COPYONLY)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/runtime/triggers
    ${PROJECT_BINARY_DIR}/debian/runtime/symbols)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "LZMA buffers and archives - shared libraries
${ORVEX_DEB_ABOUT}

This package holds the three shared libraries: libOrvex (buffer codec,
narrow password strings), libOrvex_U (buffer codec, UTF-16 strings) and
libOrvex_Packer_U (the codec, the file archive and the memory archive).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liborvex-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${ORVEX_DEB_RUNTIME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "LZMA buffers and archives - development files
${ORVEX_DEB_ABOUT}

This package holds the headers orvex.h, orvex/orvex_codec.h and
orvex/orvex_archive.h, the links to build against the libraries,
pkg-config files (orvex, orvex-u, orvex-packer) and the CMake package
(find_package(Orvex)).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME orvex)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds this build's libraries in the build folder but has no dependency
# information for them, so the tool names that package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${ORVEX_DEB_RUNTIME} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "LZMA buffers and archives - command-line tool
${ORVEX_DEB_ABOUT}

This package holds orvex, which packs and unpacks buffers and creates,
lists, tests, extracts and edits archives, and the stub that orvex sfx
turns into self-extracting archives.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-orvex)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.8), ${ORVEX_DEB_RUNTIME} (>= ${PROJECT_VERSION})")
# Byte-compiled on installation, and those files removed again before removal.
configure_file(cmake/debian_python_postinst ${PROJECT_BINARY_DIR}/debian/python/postinst COPYONLY)
configure_file(cmake/debian_python_prerm ${PROJECT_BINARY_DIR}/debian/python/prerm COPYONLY)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/python/postinst
    ${PROJECT_BINARY_DIR}/debian/python/prerm)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "LZMA buffers and archives - Python package
${ORVEX_DEB_ABOUT}

This package holds the Python module orvex, which reaches
libOrvex_Packer_U through ctypes.")

set(ORVEX_DEB_MULTIARCH "${ORVEX_DEB_RUNTIME}=same" liborvex-dev=same orvex=foreign)

# The copyright file of every package, in Debian's machine-readable format: Orvex's licence as
# LICENSE states it, and the LZMA SDK and zlib that are compiled in, each with its licence in full
# (the zlib line from the zlib.h this build compiles against).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) ...' followed by the licence's text")
endif()
set(ORVEX_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" text)
# A field's continuation lines begin with a space; an empty line is written as " .".
string(REPLACE "\n" "\n " text " ${text}")
string(REPLACE "\n \n" "\n .\n" text "${text}")
string(REPLACE "\n \n" "\n .\n" text "${text}")
set(ORVEX_LICENSE_TEXT "${text}")
set(ORVEX_ZLIB_COPYRIGHT "the authors of zlib")
foreach(dir IN LISTS ZLIB_INCLUDE_DIRS)
  if(EXISTS ${dir}/zlib.h)
    file(STRINGS ${dir}/zlib.h line REGEX "Copyright \\(C\\) [0-9]" LIMIT_COUNT 1)
    if(line MATCHES "Copyright \\(C\\) (.+)$")
      string(STRIP "${CMAKE_MATCH_1}" ORVEX_ZLIB_COPYRIGHT)
    endif()
    break()
  endif()
endforeach()
set(ORVEX_ZLIB_VERSION ${ZLIB_VERSION_STRING})
set(ORVEX_DEB_COPYRIGHT ${PROJECT_BINARY_DIR}/debian/copyright)
configure_file(cmake/debian_copyright ${ORVEX_DEB_COPYRIGHT} @ONLY)

set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_control.cmake)
# Read by debian_staging.cmake, which runs inside cpack.
set(CPACK_ORVEX_COMPONENT_PACKAGES "")
foreach(component IN LISTS ORVEX_DEB_COMPONENTS)
  string(TOUPPER ${component} upper)
  list(APPEND CPACK_ORVEX_COMPONENT_PACKAGES "${component}=${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
endforeach()
set(CPACK_ORVEX_COPYRIGHT ${ORVEX_DEB_COPYRIGHT})
set(CPACK_ORVEX_MULTIARCH ${ORVEX_DEB_MULTIARCH})
set(CPACK_ORVEX_MAINTAINER "${ORVEX_DEB_MAINTAINER}")

include(CPack)
