# Runs inside cpack once the components lie in their staging folders: gives each Debian package
# the copyright file and changelog that every package carries, and compresses manual pages and
# changelog as Debian keeps them (gzip -9n: no name, no time stamp).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(entry IN LISTS CPACK_ORVEX_COMPONENT_PACKAGES)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}")
  if(NOT IS_DIRECTORY "${root}")
    continue()
  endif()
  set(usr "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(doc "${usr}/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY_FILE "${CPACK_ORVEX_COPYRIGHT}" "${doc}/copyright")
  # The version carries no Debian revision: these are native packages, whose changelog is
  # changelog.gz.
  file(WRITE "${doc}/changelog" "orvex (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Orvex ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_ORVEX_MAINTAINER}  ${date}
")
  file(GLOB_RECURSE pages "${usr}/share/man/*")
  foreach(file IN LISTS pages ITEMS "${doc}/changelog")
    if(NOT file MATCHES "\\.gz$")
      execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
endforeach()
