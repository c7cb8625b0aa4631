# Profile-guided optimization of the Release build (GCC). A received byte runs through the
# program, the machine and the console in a few thousand instructions; at the rates where
# packets come milliseconds apart that path runs cold, and a profile packs its hot code
# together and moves the cold code out of its way (the machine bench: 101 -> 81 ns a byte).
#
# COM1VASK_PGO: AUTO (the default: in Release builds with GCC 10 or later, unless a reproducible
# build is asked for), ON (the same, and an error where it cannot be), OFF. GENERATE is the instrumented training tree's own mode.
# In a Release tree the build makes the profile first (cmake/pgo/profile.cmake: an instrumented
# copy built and run on pseudo-terminals, bounded in time), then compiles the program's code
# with it; a training that fails leaves a plain optimized build and says so.
set(COM1VASK_PGO AUTO CACHE STRING "Profile-guided optimization of the Release build (GCC): AUTO, ON or OFF")
set_property(CACHE COM1VASK_PGO PROPERTY STRINGS AUTO ON OFF)
string(TOUPPER "${COM1VASK_PGO}" COM1VASK_PGO)
# Seconds the training run may take (it takes about 10).
set(COM1VASK_PGO_BOUND 60 CACHE STRING "Longest time in seconds the profile's training run may take")

set(com1vask_pgo_mode "")
if(COM1VASK_PGO STREQUAL "GENERATE")
  set(com1vask_pgo_mode generate)
  add_compile_options(-fprofile-generate)
  add_link_options(-fprofile-generate)
elseif(NOT COM1VASK_PGO STREQUAL "OFF" AND CMAKE_BUILD_TYPE STREQUAL "Release")
  set(com1vask_pgo_why "")
  if(COM1VASK_SANITIZE OR COM1VASK_FUZZ)
    set(com1vask_pgo_why "not with the sanitizers or the fuzz targets")
  elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 10)
    set(com1vask_pgo_why "it needs GCC 10 or later (the compiler is ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION})")
  elseif(COM1VASK_PGO STREQUAL "AUTO" AND DEFINED ENV{SOURCE_DATE_EPOCH})
    # The profile comes from a timed run on pseudo-terminals, so two builds of the same sources
    # would differ; where a reproducible build is asked for (dpkg-buildpackage and other
    # package builders set SOURCE_DATE_EPOCH) AUTO leaves it out. ON trains all the same.
    set(com1vask_pgo_auto_off "a reproducible build is asked for (SOURCE_DATE_EPOCH is set; COM1VASK_PGO=ON trains all the same)")
  endif()
  if(com1vask_pgo_auto_off)
    message(STATUS "com1vask: no profile-guided optimization: ${com1vask_pgo_auto_off}")
  endif()
  if(com1vask_pgo_why AND COM1VASK_PGO STREQUAL "ON")
    message(FATAL_ERROR "com1vask: COM1VASK_PGO=ON, but ${com1vask_pgo_why}")
  elseif(com1vask_pgo_why)
    message(STATUS "com1vask: no profile-guided optimization: ${com1vask_pgo_why}")
  elseif(NOT com1vask_pgo_auto_off)
    set(com1vask_pgo_mode use)
  endif()
endif()

# The trainer: in every tree but the instrumented one, so its tests run in each build.
if(NOT com1vask_pgo_mode STREQUAL "generate")
  add_executable(com1vask_pgo_train ${CMAKE_CURRENT_LIST_DIR}/train.cpp)
  target_link_libraries(com1vask_pgo_train PRIVATE util com1vask_warnings)
endif()

if(com1vask_pgo_mode STREQUAL "use")
  # The options that use the profile, or none where the training failed: written by the
  # training step, read by the compiler as a response file.
  set(COM1VASK_PGO_FLAGS ${PROJECT_BINARY_DIR}/pgo/use-profile.rsp)
  # The training follows every source, and the compiler and its flags: a profile of other
  # code would not match it.
  file(GLOB_RECURSE com1vask_pgo_inputs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/pgo/compiler.txt
       CONTENT "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_VERSION}\n${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_RELEASE}\n")
  list(APPEND com1vask_pgo_inputs ${PROJECT_BINARY_DIR}/pgo/compiler.txt)
  add_custom_command(
    OUTPUT ${COM1VASK_PGO_FLAGS}
    COMMAND ${CMAKE_COMMAND}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBINARY_DIR=${PROJECT_BINARY_DIR}
            -DTRAIN_DIR=${PROJECT_BINARY_DIR}/pgo/train -DFLAGS_FILE=${COM1VASK_PGO_FLAGS}
            -DTRAINER=$<TARGET_FILE:com1vask_pgo_train> -DBOUND=${COM1VASK_PGO_BOUND}
            -DGENERATOR=${CMAKE_GENERATOR} -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
            "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DCXX_FLAGS_RELEASE=${CMAKE_CXX_FLAGS_RELEASE}"
            -DSTAGE=${COM1VASK_STAGE}
            "-DUSE_FLAGS=-fprofile-use -fprofile-partial-training -Wno-missing-profile -Wno-error=coverage-mismatch"
            -P ${CMAKE_CURRENT_LIST_DIR}/profile.cmake
    DEPENDS ${com1vask_pgo_inputs} com1vask_pgo_train ${CMAKE_CURRENT_LIST_DIR}/profile.cmake
            ${PROJECT_SOURCE_DIR}/CMakeLists.txt ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Profile-guided build: training an instrumented com1vask (at most ${COM1VASK_PGO_BOUND} s)"
    VERBATIM)
  add_custom_target(com1vask_pgo_profile DEPENDS ${COM1VASK_PGO_FLAGS})
endif()

# Compiles TARGET's SOURCES with the profile (in a Release tree that uses one).
function(com1vask_pgo_use target)
  if(NOT com1vask_pgo_mode STREQUAL "use")
    return()
  endif()
  target_compile_options(${target} PRIVATE "@${COM1VASK_PGO_FLAGS}")
  add_dependencies(${target} com1vask_pgo_profile)
  set_property(SOURCE ${ARGN} APPEND PROPERTY OBJECT_DEPENDS ${COM1VASK_PGO_FLAGS})
endfunction()
