# SPDX-License-Identifier: MIT
# The process tests against kavro.exe under wine: built for this machine
# by a project of their own (tests/wine), as they start processes the POSIX
# way, and run a file of tests per CTest test, so that they run side by side.
include(ExternalProject)
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " kavro_wine)
ExternalProject_Add(wine_process_tests
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/wine
  BINARY_DIR ${PROJECT_BINARY_DIR}/wine_process_tests
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DKAVRO_EXE=$<TARGET_FILE:kavro> "-DKAVRO_WINE=${kavro_wine}"
             -DKAVRO_VERSION=${PROJECT_VERSION}
  # The machine's own compilers and libraries, not the cross build's.
  CMAKE_CACHE_ARGS -DCMAKE_TOOLCHAIN_FILE:FILEPATH= -DCMAKE_CXX_COMPILER:FILEPATH=c++
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  EXCLUDE_FROM_ALL OFF)
add_dependencies(wine_process_tests kavro)
# By the file they are in: usage_test, faults_test, in_place_test, streams_test.
set(kavro_wine_groups usage "Usage*:Run*:Header*:Dump*:Hostile*:Binary*" faults "Faults*" in_place "InPlace*"
                      streams "Inputs*:SameFile*")
while(kavro_wine_groups)
  list(POP_FRONT kavro_wine_groups name filter)
  add_test(NAME cli_test_wine_${name} COMMAND ${PROJECT_BINARY_DIR}/wine_process_tests/cli_test
                                              --gtest_filter=${filter})
  set_tests_properties(cli_test_wine_${name} PROPERTIES LABELS cli TIMEOUT 900)
endwhile()
