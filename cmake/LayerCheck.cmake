# The layer check: libraries are declared in layers, bottom first, and once configuration
# has defined every target, each declared library's link list (LINK_LIBRARIES, followed
# recursively through every target it names) is checked:
#   - a library may link libraries of its own layer or of a lower one, never a higher one;
#   - no library reaches itself again through its links (a loop), declared or not.
# Either fault fails the configuration with the path that shows it, so that a dependency
# that runs upward is found when it is written, not when it has grown into the design.
#
#   vorlan_layer(<name> <target>...)   declares the next layer up; targets that do not exist
#                                      (a build that leaves them out) are skipped
#   vorlan_check_layers()              runs the check now (the module defers one run to the
#                                      end of the top-level configuration by itself)

set_property(GLOBAL PROPERTY VORLAN_LAYER_NAMES "")
set_property(GLOBAL PROPERTY VORLAN_LAYER_DECLARED "")

function(vorlan_layer name)
  get_property(names GLOBAL PROPERTY VORLAN_LAYER_NAMES)
  list(LENGTH names rank)
  list(APPEND names ${name})
  set_property(GLOBAL PROPERTY VORLAN_LAYER_NAMES "${names}")
  foreach(t IN LISTS ARGN)
    get_property(known GLOBAL PROPERTY VORLAN_LAYER_OF_${t} SET)
    if(known)
      message(FATAL_ERROR "Layer check: ${t} is declared in two layers")
    endif()
    set_property(GLOBAL PROPERTY VORLAN_LAYER_OF_${t} ${rank})
    set_property(GLOBAL APPEND PROPERTY VORLAN_LAYER_DECLARED ${t})
  endforeach()
endfunction()

# The targets a target links directly, generator expressions of the form $<LINK_ONLY:x>
# opened, anything that is no target (system libraries, flags) left out.
function(_vorlan_direct_links target out)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(libs ${target} LINK_LIBRARIES)
  endif()
  set(result "")
  if(libs)
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(TARGET ${lib})
        get_target_property(aliased ${lib} ALIASED_TARGET)
        if(aliased)
          set(lib ${aliased})
        endif()
        list(APPEND result ${lib})
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Depth-first walk from `target` along its links; `path` is the chain from the start. Fails
# on a target already on the path.
function(_vorlan_walk target path)
  if(target IN_LIST path)
    list(APPEND path ${target})
    list(JOIN path " -> " shown)
    message(FATAL_ERROR "Layer check: a link loop: ${shown}")
  endif()
  get_property(done GLOBAL PROPERTY VORLAN_LAYER_WALKED_${target} SET)
  if(done)
    return()
  endif()
  list(APPEND path ${target})
  _vorlan_direct_links(${target} links)
  foreach(dep IN LISTS links)
    _vorlan_walk(${dep} "${path}")
  endforeach()
  set_property(GLOBAL PROPERTY VORLAN_LAYER_WALKED_${target} TRUE)
endfunction()

function(vorlan_check_layers)
  get_property(names GLOBAL PROPERTY VORLAN_LAYER_NAMES)
  get_property(declared GLOBAL PROPERTY VORLAN_LAYER_DECLARED)
  foreach(t IN LISTS declared)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_property(rank GLOBAL PROPERTY VORLAN_LAYER_OF_${t})
    list(GET names ${rank} layer)
    _vorlan_direct_links(${t} links)
    foreach(dep IN LISTS links)
      get_property(depKnown GLOBAL PROPERTY VORLAN_LAYER_OF_${dep} SET)
      if(NOT depKnown)
        continue()
      endif()
      get_property(depRank GLOBAL PROPERTY VORLAN_LAYER_OF_${dep})
      if(depRank GREATER rank)
        list(GET names ${depRank} depLayer)
        message(FATAL_ERROR "Layer check: ${t} (layer ${layer}) links ${dep} (layer ${depLayer}), "
                            "which is above it; dependencies run downwards only")
      endif()
    endforeach()
  endforeach()
  foreach(t IN LISTS declared)
    if(TARGET ${t})
      _vorlan_walk(${t} "")
    endif()
  endforeach()
endfunction()

# One run once the top-level CMakeLists.txt has been read to its end, when every target exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlan_check_layers)
