# The training step of vorlan_profile_guided (cmake/ProfileGuided.cmake), run by the build:
# configures the training tree (again when the real tree's compile settings change), builds
# its training program (a no-op when nothing changed), and when that program is new, runs it
# and copies the profiles it left beside the real tree's objects, then touches the stamp the
# chosen objects depend on.
#   cmake -DSOURCE= -DHOME= -DTREE= -DGENERATOR= -DBUILD_TYPE= -DDEBUG_INFO= -DCXX= -DCC=
#         -DCXX_FLAGS= -DC_FLAGS= -DTRAINER= -DTRAINER_PATH= -DPROFILES=a.gcda,b.gcda -DSTAMP=
#         -P this file
# The training tree compiles as the real one does, or the profile would not fit its objects
# (GCC refuses counts of a function compiled otherwise): configured again when that changes.
set(settings -G ${GENERATOR} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DVORLAN_DEBUG_INFO=${DEBUG_INFO}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
    -DCMAKE_C_FLAGS=${C_FLAGS} -DVORLAN_PROFILE_TRAINING=ON)
set(configured "")
if(EXISTS ${TREE}/CMakeCache.txt AND EXISTS ${TREE}.settings)
  file(READ ${TREE}.settings configured)
endif()
if(NOT configured STREQUAL "${settings}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${TREE} ${settings}
                  OUTPUT_FILE ${TREE}.configure.log ERROR_FILE ${TREE}.configure.log RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(READ ${TREE}.configure.log log)
    file(REMOVE ${TREE}.settings)  # configured again by the next build
    message(FATAL_ERROR "Configuring the profile training tree ${TREE} failed:\n${log}")
  endif()
  file(WRITE ${TREE}.settings "${settings}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${TREE} --target ${TRAINER} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Building the profile training program in ${TREE} failed")
endif()

set(trainer ${TREE}/${TRAINER_PATH})
if(EXISTS ${STAMP} AND ${STAMP} IS_NEWER_THAN ${trainer})
  return()
endif()
# Counts add up over runs: an earlier run's would weigh in twice.
file(GLOB_RECURSE old ${TREE}/*.gcda)
if(old)
  file(REMOVE ${old})
endif()
execute_process(COMMAND ${trainer} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The profile training run ${trainer} failed (${rc})")
endif()
string(REPLACE "," ";" profiles "${PROFILES}")
set(found 0)
foreach(profile IN LISTS profiles)
  # An object the training program never linked in leaves no profile: built without one.
  if(EXISTS ${TREE}/${profile})
    file(COPY_FILE ${TREE}/${profile} ${HOME}/${profile})
    math(EXPR found "${found} + 1")
  else()
    file(REMOVE ${HOME}/${profile})
  endif()
endforeach()
if(found EQUAL 0)
  message(FATAL_ERROR "The profile training run left no profile in ${TREE}")
endif()
file(TOUCH ${STAMP})
