# Profile-guided builds of the code every SIP datagram runs through. One message takes 64 to
# 128 KB of distinct code through the parser, the header classes, the SDP parser and the
# encoder, more than a processor's instruction cache, and no routine stands out: inlined and
# laid out by where a real run spends its time, it runs about a fifth faster. In an optimised
# GCC tree the build configures a training tree of its own (build folder "profile-training"),
# builds the chosen libraries there instrumented with a training program, runs it, and
# compiles the chosen sources with the profile it leaves. Code the training never reached is
# optimised as usual (-fprofile-partial-training), not for size. Sanitizer, fuzzing and clang
# trees build as before.
#
# GCC finds a function's counts by an identity that, for functions of internal linkage,
# includes the object file's path as given to the compiler: the training tree builds the same
# targets from the same sources, so its objects have the same paths below their tree's root.
#
#   vorlan_profile_guided(<name> TRAINER <source> TRAIN <target> <regex> [<target> <regex>...])
#
# TRAIN names, per library, a regular expression over its sources' paths: those sources are
# compiled with the profile. The training program links the TRAIN libraries; a training run
# that exits non-zero fails the build. Call it after the TRAIN targets are defined.
include_guard(GLOBAL)

option(VORLAN_PROFILE_GUIDED "Build the SIP message code with a profile of a training run (optimised GCC trees)" ON)
# Set only in the training tree the build makes for itself.
option(VORLAN_PROFILE_TRAINING "This tree is another tree's training tree" OFF)
mark_as_advanced(VORLAN_PROFILE_TRAINING)
set(VORLAN_PROFILE_GUIDED_ACTIVE OFF)
if(VORLAN_PROFILE_GUIDED AND NOT VORLAN_PROFILE_TRAINING AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND VORLAN_SANITIZE STREQUAL "" AND NOT VORLAN_FUZZ
   AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
  set(VORLAN_PROFILE_GUIDED_ACTIVE ON)
endif()

function(vorlan_profile_guided name)
  cmake_parse_arguments(A "" "TRAINER" "TRAIN" ${ARGN})
  if(NOT VORLAN_PROFILE_GUIDED_ACTIVE AND NOT VORLAN_PROFILE_TRAINING)
    return()
  endif()
  set(targets "")
  set(profiles "")  # the chosen objects' profile files, below the tree's root
  set(rest ${A_TRAIN})
  while(rest)
    list(POP_FRONT rest target regex)
    get_target_property(srcs ${target} SOURCES)
    get_target_property(src_dir ${target} SOURCE_DIR)
    get_target_property(bin_dir ${target} BINARY_DIR)
    file(RELATIVE_PATH bin_rel ${CMAKE_BINARY_DIR} ${bin_dir})
    set(chosen "")
    foreach(src IN LISTS srcs)
      if(NOT IS_ABSOLUTE ${src})
        set(src ${src_dir}/${src})
      endif()
      cmake_path(NORMAL_PATH src)
      if(NOT src MATCHES "${regex}")
        continue()
      endif()
      list(APPEND chosen ${src})
      # GCC writes and reads an object's profile beside it, named after it without ".o".
      file(RELATIVE_PATH in_target ${src_dir} ${src})
      list(APPEND profiles "${bin_rel}/CMakeFiles/${target}.dir/${in_target}.gcda")
    endforeach()
    if(NOT chosen)
      message(FATAL_ERROR "vorlan_profile_guided: no source of ${target} matches ${regex}")
    endif()
    if(VORLAN_PROFILE_TRAINING)
      set_source_files_properties(${chosen} DIRECTORY ${src_dir} PROPERTIES
        COMPILE_OPTIONS "-fprofile-generate;-fprofile-update=single")
    else()
      # Recompiled when the profile changes: the stamp is touched after each training run.
      set_source_files_properties(${chosen} DIRECTORY ${src_dir} PROPERTIES
        COMPILE_OPTIONS "-fprofile-use;-fprofile-partial-training;-Wno-missing-profile"
        OBJECT_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${name}.trained)
    endif()
    list(APPEND targets ${target})
  endwhile()

  if(VORLAN_PROFILE_TRAINING)
    add_executable(${name}_trainer ${A_TRAINER})
    target_link_libraries(${name}_trainer PRIVATE ${targets})
    target_link_options(${name}_trainer PRIVATE -fprofile-generate)
    return()
  endif()

  # Runs at every build: the training tree's own build is a no-op when nothing changed, and
  # the training runs again only when its program was built anew.
  file(RELATIVE_PATH here ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  string(REPLACE ";" "," profiles_arg "${profiles}")
  add_custom_target(${name}_profile
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DHOME=${CMAKE_BINARY_DIR}
            -DTREE=${CMAKE_BINARY_DIR}/profile-training -DGENERATOR=${CMAKE_GENERATOR}
            -DBUILD_TYPE=${CMAKE_BUILD_TYPE} -DDEBUG_INFO=${VORLAN_DEBUG_INFO}
            -DCXX=${CMAKE_CXX_COMPILER} -DCC=${CMAKE_C_COMPILER}
            "-DCXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DC_FLAGS=${CMAKE_C_FLAGS}"
            -DTRAINER=${name}_trainer -DTRAINER_PATH=${here}/${name}_trainer
            -DPROFILES=${profiles_arg} -DSTAMP=${CMAKE_CURRENT_BINARY_DIR}/${name}.trained
            -P ${PROJECT_SOURCE_DIR}/cmake/ProfileGuidedTrain.cmake
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${name}.trained
    COMMENT "Profile of ${name}: training tree and run"
    VERBATIM)
  foreach(target IN LISTS targets)
    add_dependencies(${target} ${name}_profile)
  endforeach()
endfunction()
