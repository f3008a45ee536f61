# Writes the README's C example (the ```c block below "### A host in C") to OUT, as it stands
# there, for the examples folder of the development files.
# Usage: cmake -DREADME=README.md -DOUT=host.c -P readme_example.cmake
file(READ "${README}" text)
string(FIND "${text}" "\n### A host in C\n" at)
if(at LESS 0)
  message(FATAL_ERROR "${README}: no section \"### A host in C\"")
endif()
string(SUBSTRING "${text}" ${at} -1 text)
string(FIND "${text}" "\n```c\n" begin)
string(FIND "${text}" "\n```\n" end)
if(begin LESS 0 OR end LESS begin)
  message(FATAL_ERROR "${README}: the section \"### A host in C\" has no ```c block")
endif()
math(EXPR begin "${begin} + 6")
math(EXPR length "${end} + 1 - ${begin}")
string(SUBSTRING "${text}" ${begin} ${length} example)
file(WRITE "${OUT}" "${example}")
