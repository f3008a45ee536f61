# Runs inside cpack once the packages are made, and mends their control parts where CPack has no
# setting for what Debian wants:
# - CPack writes postinst and postrm scripts that call ldconfig into every package holding
#   libraries below /usr/lib; Debian updates the loader's cache through the ldconfig trigger
#   instead (the runtime package's triggers file), so those two scripts are taken out again.
# - The Multi-Arch field, from CPACK_ORVEX_MULTIARCH (entries PACKAGE=VALUE), follows the
#   Architecture field.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(changed OFF)
  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" text)
      string(REGEX REPLACE "#![^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then\n\tldconfig\nfi\n|\n" ""
             rest "${text}")
      if(rest STREQUAL "")
        file(REMOVE "${path}")
        set(changed ON)
      endif()
    endif()
  endforeach()

  set(control "${tree}/DEBIAN/control")
  file(READ "${control}" text)
  string(REGEX MATCH "(^|\n)Package: ([^\n]+)" _ "${text}")
  set(package "${CMAKE_MATCH_2}")
  foreach(entry IN LISTS CPACK_ORVEX_MULTIARCH)
    if(entry MATCHES "^(.+)=(.+)$" AND CMAKE_MATCH_1 STREQUAL package)
      set(multiarch "${CMAKE_MATCH_2}")
      if(text MATCHES "(^|\n)Multi-Arch:")
        message(FATAL_ERROR "${package}'s control file has a Multi-Arch field already")
      endif()
      string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: ${multiarch}\n" text "${text}")
      file(WRITE "${control}" "${text}")
      set(changed ON)
    endif()
  endforeach()

  if(changed)
    execute_process(COMMAND dpkg-deb --root-owner-group -b "${tree}" "${deb}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
