# Runs `xmbox trace MAILBOX` and compares what it writes with a golden
# trace, naming the first line that differs.
#
#   cmake "-DXMBOX=<emulator words and command, separated by |>" -DMAILBOX=... -DGOLDEN=...
#         -P CompareTrace.cmake
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" command "${XMBOX}")
get_filename_component(stem ${GOLDEN} NAME)
set(written ${CMAKE_CURRENT_BINARY_DIR}/${stem}.out)
execute_process(COMMAND ${command} trace ${MAILBOX} OUTPUT_FILE ${written}
                ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xmbox trace ${MAILBOX} exited with ${rc}: ${err}")
endif()
# Byte for byte: file(READ) below would not see a CR before a line end.
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${written} ${GOLDEN}
                RESULT_VARIABLE differ)
if(NOT differ)
  file(REMOVE ${written})
  return()
endif()
file(READ ${written} got)
file(READ ${GOLDEN} want)
file(READ ${written} got_hex HEX)
string(FIND "${got_hex}" "0d0a" crlf)
math(EXPR odd "${crlf} % 2")
if(crlf GREATER_EQUAL 0 AND odd EQUAL 0)
  message(FATAL_ERROR "${GOLDEN}: the trace's lines end in CR LF (kept in ${written})")
endif()

# Lines, each kept whole (a trace line holds no ';' outside quotes, but a
# quoted section name might).
string(REPLACE ";" "\\;" got "${got}")
string(REPLACE ";" "\\;" want "${want}")
string(REPLACE "\n" ";" got_lines "${got}")
string(REPLACE "\n" ";" want_lines "${want}")
list(LENGTH got_lines got_count)
list(LENGTH want_lines want_count)
set(line 0)
while(TRUE)
  if(line EQUAL got_count OR line EQUAL want_count)
    break()
  endif()
  list(GET got_lines ${line} g)
  list(GET want_lines ${line} w)
  if(NOT g STREQUAL w)
    break()
  endif()
  math(EXPR line "${line} + 1")
endwhile()
set(g "(end of trace)")
set(w "(end of golden)")
if(line LESS got_count)
  list(GET got_lines ${line} g)
endif()
if(line LESS want_count)
  list(GET want_lines ${line} w)
endif()
math(EXPR number "${line} + 1")
message(FATAL_ERROR "${GOLDEN}: first difference at line ${number} (trace kept in ${written})\n"
                    "  trace:  ${g}\n  golden: ${w}")
