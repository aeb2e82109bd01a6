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
# Each once as it is and once for each kernel, forced by KAVRO_KERNEL, which
# a program under wine checks first: a kernel this CPU cannot run is skipped.
# The runs that hold input in %TEMP%, which is the prefix's and so shared,
# and look there for what they left, take turns.
set(kavro_wine_cli_test ${PROJECT_BINARY_DIR}/wine_process_tests/cli_test)
set(kavro_wine_temp_groups in_place streams)
while(kavro_wine_groups)
  list(POP_FRONT kavro_wine_groups name filter)
  set(lock)
  if(name IN_LIST kavro_wine_temp_groups)
    set(lock RESOURCE_LOCK wine_temp)
  endif()
  add_test(NAME cli_test_wine_${name} COMMAND ${kavro_wine_cli_test} --gtest_filter=${filter})
  set_tests_properties(cli_test_wine_${name} PROPERTIES LABELS cli TIMEOUT 900 ${lock})
  foreach(k ${kavro_kernels})
    add_test(NAME cli_test_wine_${name}/${k}
             COMMAND sh -c "${kavro_wine} \"$1\" && exec \"$2\" --gtest_filter=\"$3\"" check
                     $<TARGET_FILE:kernel_name_test> ${kavro_wine_cli_test} ${filter})
    set_tests_properties(cli_test_wine_${name}/${k} PROPERTIES ENVIRONMENT KAVRO_KERNEL=${k}
                         LABELS "cli;kernel_${k}" TIMEOUT 900 SKIP_RETURN_CODE 77 ${lock})
  endforeach()
endwhile()
