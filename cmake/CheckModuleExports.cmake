# Compares a built module with its hand-written export list.
#
#   cmake -DOBJDUMP=... -DMODULE=<libxmbox.so|xmbox.dll> -DEXPORT_LIST=<xmbox.map|xmbox.def>
#         -P CheckModuleExports.cmake
#
# The module must export exactly the names of the list, the four names of
# the empty routine at one address. A DLL must moreover import from nothing
# but kernel32, the C runtime and the host utility library.
cmake_minimum_required(VERSION 3.25)

foreach(var OBJDUMP MODULE EXPORT_LIST)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(empty_routine SODummy VwStreamReadRecord VwGetSectionDataFunc VwSetSectionDataFunc)
set(failures)

# --- The names the list promises. ---
file(READ ${EXPORT_LIST} list_text)
set(expected)
if(EXPORT_LIST MATCHES "\\.def$")
  # After EXPORTS, one export a line, "name" or "name = function".
  string(REGEX REPLACE ";[^\n]*" "" list_text "${list_text}")
  string(REGEX REPLACE ".*EXPORTS" "" list_text "${list_text}")
  string(REGEX MATCHALL "[\n][ \t]*[A-Za-z_][A-Za-z0-9_]*" entries "${list_text}")
  foreach(entry ${entries})
    string(STRIP "${entry}" entry)
    list(APPEND expected ${entry})
  endforeach()
else()
  # The names between "global:" and "local:" of a version script.
  string(REGEX REPLACE "/\\*([^*]|\\*[^/])*\\*/" "" list_text "${list_text}")
  string(REGEX MATCH "global:(.*)local:" globals "${list_text}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" expected "${CMAKE_MATCH_1}")
endif()
list(LENGTH expected expected_count)
if(expected_count EQUAL 0)
  message(FATAL_ERROR "no names found in ${EXPORT_LIST}")
endif()

# --- What the module exports: name -> address. ---
set(exported)
if(MODULE MATCHES "\\.dll$")
  execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed")
  endif()
  # The export address table, by index, and the name table pointing into it.
  string(REGEX MATCHALL "\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\] +[0-9a-fA-F]+ Export RVA"
         rvas "${dump}")
  foreach(row ${rvas})
    string(REGEX MATCH "^\\[ *([0-9]+)\\] \\+base\\[ *[0-9]+\\] +([0-9a-fA-F]+)" _ "${row}")
    set(rva_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endforeach()
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([\t ]+\\[ *[0-9]+\\] [^\n]+\n)*)"
         _ "${dump}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" names "${CMAKE_MATCH_1}")
  foreach(row ${names})
    string(REGEX MATCH "^\\[ *([0-9]+)\\] (.+)$" _ "${row}")
    list(APPEND exported ${CMAKE_MATCH_2})
    set(address_${CMAKE_MATCH_2} "${rva_${CMAKE_MATCH_1}}")
  endforeach()

  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import ${imports})
    string(REPLACE "DLL Name: " "" import "${import}")
    string(TOLOWER "${import}" lower)
    if(NOT lower MATCHES "^(kernel32|msvcrt|api-ms-win-crt-[a-z0-9-]+|xmboxut)\\.dll$")
      list(APPEND failures "imports from ${import}")
    endif()
  endforeach()
else()
  execute_process(COMMAND ${OBJDUMP} -T ${MODULE} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -T ${MODULE} failed")
  endif()
  # address, binding, kind, section, size, version, name; defined symbols
  # only (undefined ones are in *UND*).
  string(REGEX MATCHALL "[0-9a-f]+ [gw] [^\n]* (\\.[a-z.]+)[\t ]+[0-9a-f]+[\t ]+[^\n]+"
         rows "${dump}")
  foreach(row ${rows})
    string(REGEX MATCH "^([0-9a-f]+) .* ([A-Za-z_][A-Za-z0-9_@.]*)$" _ "${row}")
    list(APPEND exported ${CMAKE_MATCH_2})
    set(address_${CMAKE_MATCH_2} ${CMAKE_MATCH_1})
  endforeach()
endif()

# --- Compare. ---
list(SORT expected)
list(SORT exported)
foreach(name ${expected})
  if(NOT name IN_LIST exported)
    list(APPEND failures "does not export ${name}")
  endif()
endforeach()
foreach(name ${exported})
  if(NOT name IN_LIST expected)
    list(APPEND failures "exports ${name}, which the list does not name")
  endif()
endforeach()
list(LENGTH exported exported_count)
if(NOT exported_count EQUAL expected_count)
  list(APPEND failures "exports ${exported_count} names, the list has ${expected_count}")
endif()

foreach(name ${empty_routine})
  if(NOT "${address_${name}}" STREQUAL "${address_SODummy}")
    list(APPEND failures
         "${name} is at '${address_${name}}', SODummy at '${address_SODummy}'")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${MODULE}:\n  ${text}")
endif()
message(STATUS "${MODULE}: the ${expected_count} names of ${EXPORT_LIST}")
