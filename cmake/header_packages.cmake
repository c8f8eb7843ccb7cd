# Header-only packages in a cross build. Debian installs them for the
# machine itself, under /usr/include, which a cross build must not search
# whole (its C library headers are the machine's); each package's own
# folder is linked into a folder of the build tree instead.
function(xmbox_header_package target folder)
  set(stage ${CMAKE_BINARY_DIR}/header-packages)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "${target}: /usr/include/${folder} is missing")
  endif()
  file(MAKE_DIRECTORY ${stage})
  file(CREATE_LINK /usr/include/${folder} ${stage}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${stage})
endfunction()
