# The profile of the profile-guided Release build, made at build time (cmake -P):
#  1. an instrumented copy of com1vask is built in a tree of its own (TRAIN_DIR), from the same
#     sources, flags and staged headers as the Release tree, plus -fprofile-generate;
#  2. the trainer runs it on pseudo-terminals, bounded by BOUND seconds (no network, no device);
#  3. the profile (.gcda files) goes next to the Release tree's object files, at the same paths,
#     and FLAGS_FILE gets the options that use it.
# Any step that fails leaves no profile and an empty FLAGS_FILE: a plain optimized build,
# said in one warning. The build itself goes on either way.
#
# Takes: SOURCE_DIR BINARY_DIR TRAIN_DIR FLAGS_FILE TRAINER BOUND GENERATOR CXX_COMPILER
#        CXX_FLAGS CXX_FLAGS_RELEASE STAGE USE_FLAGS
cmake_minimum_required(VERSION 3.25)

set(flags_tmp "${FLAGS_FILE}.new")
string(TIMESTAMP began "%s")

function(clear_profile dir)
  file(GLOB_RECURSE old "${dir}/CMakeFiles/*.gcda")
  if(old)
    file(REMOVE ${old})
  endif()
endfunction()

# Ends the script with no profile: the Release build is a plain optimized one.
macro(no_profile why)
  clear_profile("${BINARY_DIR}")
  file(WRITE "${flags_tmp}" "")
  file(RENAME "${flags_tmp}" "${FLAGS_FILE}")
  message(WARNING "com1vask: no profile-guided optimization: ${why}. The Release build goes on "
                  "as a plain optimized build (-DCOM1VASK_PGO=OFF skips the training).")
  return()
endmacro()

# The training tree's own log, for a step that failed.
function(run_step what log)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_FILE "${log}" ERROR_FILE "${log}.err"
                  TIMEOUT 900)
  if(NOT rc EQUAL 0)
    set(step_failed "${what} failed (${rc}); see ${log} and ${log}.err" PARENT_SCOPE)
  else()
    set(step_failed "" PARENT_SCOPE)
  endif()
endfunction()

file(MAKE_DIRECTORY "${TRAIN_DIR}")
set(configure_args -S "${SOURCE_DIR}" -B "${TRAIN_DIR}" -G "${GENERATOR}"
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_CXX_FLAGS_RELEASE=${CXX_FLAGS_RELEASE}"
    -DCOM1VASK_PGO=GENERATE "-DCOM1VASK_PGO_STAGE=${STAGE}"
    -DCOM1VASK_TESTS=OFF -DCOM1VASK_BENCH=OFF -DCOM1VASK_WERROR=OFF)
run_step("configuring the instrumented build" "${TRAIN_DIR}/configure.log" "${CMAKE_COMMAND}" ${configure_args})
if(step_failed)
  no_profile("${step_failed}")
endif()
# The build's own parallelism does not reach a command it runs: CMAKE_BUILD_PARALLEL_LEVEL
# where it is set, else the processors' count (at most 8).
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL} AND NOT "$ENV{CMAKE_BUILD_PARALLEL_LEVEL}" STREQUAL "")
  set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  if(jobs GREATER 8)
    set(jobs 8)
  endif()
endif()
run_step("building the instrumented com1vask" "${TRAIN_DIR}/build.log"
         "${CMAKE_COMMAND}" -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
         "${CMAKE_COMMAND}" --build "${TRAIN_DIR}" --target com1vask --parallel ${jobs})
if(step_failed)
  no_profile("${step_failed}")
endif()

# A fresh profile: counts from an earlier training of other sources would not match.
clear_profile("${TRAIN_DIR}")
set(run_dir "${TRAIN_DIR}/run")
file(REMOVE_RECURSE "${run_dir}")
file(MAKE_DIRECTORY "${run_dir}")
math(EXPR hard_bound "${BOUND} + 10")
execute_process(COMMAND "${TRAINER}" "${TRAIN_DIR}/com1vask" "${run_dir}" "${BOUND}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT ${hard_bound})
file(REMOVE_RECURSE "${run_dir}")
if(NOT rc EQUAL 0)
  string(STRIP "${err}" err)
  no_profile("the training run failed (${rc}): ${err}")
endif()
file(GLOB_RECURSE profile RELATIVE "${TRAIN_DIR}" "${TRAIN_DIR}/CMakeFiles/*.gcda")
if(NOT profile)
  no_profile("the training run wrote no profile")
endif()

clear_profile("${BINARY_DIR}")
foreach(f IN LISTS profile)
  get_filename_component(folder "${BINARY_DIR}/${f}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${TRAIN_DIR}/${f}" "${BINARY_DIR}/${f}")
endforeach()
file(WRITE "${flags_tmp}" "${USE_FLAGS}\n")
file(RENAME "${flags_tmp}" "${FLAGS_FILE}")
string(TIMESTAMP ended "%s")
math(EXPR took "${ended} - ${began}")
string(STRIP "${out}" out)
list(LENGTH profile units)
message(STATUS "com1vask: profile-guided Release build: ${out}; ${units} units profiled, ${took} s in all")
