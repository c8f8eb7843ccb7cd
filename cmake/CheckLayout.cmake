# The layout's rule, checked on every include of the product's sources:
# includes only go down. Each room below has a floor; a file may include
# files of its own room and of rooms on lower floors, never higher or
# beside, and a wing reaches only the wings it may: the module nothing but
# itself, its platform and its public header; the reader library nothing of
# the module's internals. Includes are written from the top of the tree
# ("reader/text/render.h"), so that each names its room.
#
#   cmake -DSOURCE_DIR=<tree> -P CheckLayout.cmake
#
# Fails with one line for each include that breaks the rule.

# Room and floor, the longest prefix deciding. A room is a folder; at the
# top of reader/, what ties the rooms stands on floors of its own: errors
# and progress under everything, the windows and the reading of one window
# under the parallel reading, the core and the C API over it all.
set(rooms
  "include/=0"
  "platform/=1"
  "module/input/=2"
  "module/entry/=3"
  "module/decode/=4"
  "module/mbox/=5"
  "module/extract/=5"
  "reader/errors=1"
  "reader/progress=1"
  "reader/system/=2"
  "reader/text/=2"
  "reader/input/=3"
  "reader/module/=4"
  "reader/output/=5"
  "reader/headers/=5"
  "reader/windows=5"
  "reader/select/=6"
  "reader/summary_reader=7"
  "reader/parallel/=8"
  "reader/=9"
  "cli/=10"
  "python/=10")

# What each wing may reach at all.
set(reaches_include "include/")
set(reaches_platform "include/;platform/")
set(reaches_module "include/;platform/;module/")
set(reaches_reader "include/;reader/")
set(reaches_cli "include/;reader/;cli/")
set(reaches_python "include/")

function(room_of path room_out floor_out)
  set(best "")
  set(best_floor "")
  foreach(entry ${rooms})
    string(REPLACE "=" ";" parts ${entry})
    list(GET parts 0 prefix)
    list(GET parts 1 floor)
    string(LENGTH "${prefix}" length)
    string(LENGTH "${best}" best_length)
    string(SUBSTRING "${path}" 0 ${length} head)
    if(head STREQUAL prefix AND length GREATER best_length)
      set(best ${prefix})
      set(best_floor ${floor})
    endif()
  endforeach()
  set(${room_out} "${best}" PARENT_SCOPE)
  set(${floor_out} "${best_floor}" PARENT_SCOPE)
endfunction()

function(wing_of path out)
  string(REGEX MATCH "^[^/]+" wing "${path}")
  set(${out} ${wing} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/include/*.h ${SOURCE_DIR}/include/*.hpp
     ${SOURCE_DIR}/platform/*.h ${SOURCE_DIR}/platform/*.cpp
     ${SOURCE_DIR}/module/*.h ${SOURCE_DIR}/module/*.cpp
     ${SOURCE_DIR}/reader/*.h ${SOURCE_DIR}/reader/*.cpp ${SOURCE_DIR}/reader/*.inc
     ${SOURCE_DIR}/cli/*.h ${SOURCE_DIR}/cli/*.cpp
     ${SOURCE_DIR}/python/*.h ${SOURCE_DIR}/python/*.cpp)

set(faults 0)
set(checked 0)
foreach(source ${sources})
  room_of(${source} from_room from_floor)
  wing_of(${source} from_wing)
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    math(EXPR checked "${checked} + 1")
    set(path "${target}")
    if(NOT path MATCHES "/")
      message("${source}: #include \"${target}\" is not written from the top of the tree")
      math(EXPR faults "${faults} + 1")
      continue()
    endif()
    # The public headers are included as <xmbox/...> names.
    if(path MATCHES "^xmbox/")
      set(path "include/${path}")
    endif()
    if(NOT EXISTS ${SOURCE_DIR}/${path})
      message("${source}: #include \"${target}\" names no file of the tree")
      math(EXPR faults "${faults} + 1")
      continue()
    endif()
    set(allowed FALSE)
    foreach(prefix ${reaches_${from_wing}})
      string(LENGTH "${prefix}" length)
      string(SUBSTRING "${path}" 0 ${length} head)
      if(head STREQUAL prefix)
        set(allowed TRUE)
      endif()
    endforeach()
    if(NOT allowed)
      message("${source}: #include \"${target}\": ${from_wing}/ may not reach it")
      math(EXPR faults "${faults} + 1")
      continue()
    endif()
    room_of(${path} to_room to_floor)
    if(to_room STREQUAL from_room)
      continue()
    endif()
    if(NOT to_floor LESS from_floor)
      message("${source}: #include \"${target}\" goes up or sideways: "
              "${from_room} (floor ${from_floor}) to ${to_room} (floor ${to_floor})")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no include was checked under ${SOURCE_DIR}")
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} of ${checked} includes break the layout")
endif()
message(STATUS "${checked} includes, every one going down")
