# Run by `cmake --install`: writes the module's installed place into the
# installed files that carry the reader library (the shared library, the
# static one, programs linked with it), so that they find the module
# wherever the tree was installed, however a program was linked. The
# place is written over the configured one that follows the marker in each
# file, with a NUL after it, in place: nothing else in the file moves.
#
#   XMBOX_RECORD_FILES     the installed files, under the prefix
#   XMBOX_RECORD_PLACE     the module's installed path, under the prefix
#   XMBOX_PLACE_MARKER     the marker, as the library was built with it
#   XMBOX_PLACE_CAPACITY   the bytes after the marker
#
# Paths under the prefix may be absolute. The place recorded is the one
# the installed tree will have, CMAKE_INSTALL_PREFIX; the files are written
# where they are, under DESTDIR when it is set.
function(xmbox_under_prefix path out)
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${CMAKE_INSTALL_PREFIX}/${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

xmbox_under_prefix("${XMBOX_RECORD_PLACE}" XMBOX_RECORD_PLACE)
string(LENGTH "${XMBOX_RECORD_PLACE}" length)
if(NOT length LESS XMBOX_PLACE_CAPACITY)
  message(FATAL_ERROR "xmbox: the install path ${XMBOX_RECORD_PLACE} is longer than "
                      "${XMBOX_PLACE_CAPACITY} bytes, the room for it in the library")
endif()
string(HEX "${XMBOX_PLACE_MARKER}" marker)
string(LENGTH "${XMBOX_PLACE_MARKER}" marker_length)
foreach(file ${XMBOX_RECORD_FILES})
  xmbox_under_prefix("${file}" file)
  set(file "$ENV{DESTDIR}${file}")
  file(READ "${file}" content HEX)
  string(FIND "${content}" "${marker}" first)
  string(FIND "${content}" "${marker}" last REVERSE)
  math(EXPR odd "${first} % 2")
  if(first LESS 0 OR NOT first EQUAL last OR odd)
    message(FATAL_ERROR "xmbox: ${file} does not hold the module's place once")
  endif()
  math(EXPR offset "${first} / 2 + ${marker_length}")
  execute_process(
    COMMAND sh -c [[printf '%s\000' "$1" | dd of="$2" bs=1 seek="$3" conv=notrunc status=none]]
            sh "${XMBOX_RECORD_PLACE}" "${file}" "${offset}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "xmbox: cannot write the module's place into ${file}")
  endif()
  message(STATUS "Recorded the module's place ${XMBOX_RECORD_PLACE} in: ${file}")
endforeach()
