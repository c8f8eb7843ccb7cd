# cmake --install: the command, the module, the host utility stand-in, the
# reader library (shared and static), the public headers, pkg-config files
# and a CMake package, so that a host can find_package(xmbox) (targets
# xmbox::reader, xmbox::reader_static, xmbox::platform) or ask pkg-config
# for xmbox, xmbox-reader or xmbox-reader-static; the examples and the man
# page.
include(CMakePackageConfigHelpers)

# Installed, each library finds the other beside it, and the command finds
# them in the library folder next to its own.
set_target_properties(xmbox xmbox_platform xmbox_reader PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(xmbox_platform PROPERTIES EXPORT_NAME platform)

install(TARGETS xmbox xmbox_platform xmbox_reader xmbox_reader_static EXPORT xmboxTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET xmbox_cli)
  install(TARGETS xmbox_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/xmbox.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/xmbox/xmbox.h ${PROJECT_SOURCE_DIR}/include/xmbox/reader.h
              ${PROJECT_SOURCE_DIR}/include/xmbox/reader.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xmbox)

# Where a host loads the module from.
if(WIN32)
  set(XMBOX_MODULE_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(XMBOX_MODULE_DIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(XMBOX_MODULE_NAME ${CMAKE_SHARED_LIBRARY_PREFIX}xmbox${CMAKE_SHARED_LIBRARY_SUFFIX})

# Every installed copy of the reader library records the place the
# module is installed to, the prefix given to `cmake --install`, not the
# configured one: a program that links the static library anywhere finds
# the module there.
set(XMBOX_SHARED_READER_DIR ${CMAKE_INSTALL_LIBDIR})
if(WIN32)
  set(XMBOX_SHARED_READER_DIR ${CMAKE_INSTALL_BINDIR})
endif()
install(CODE "
  set(XMBOX_PLACE_MARKER [[${XMBOX_PLACE_MARKER}]])
  set(XMBOX_PLACE_CAPACITY ${XMBOX_PLACE_CAPACITY})
  set(XMBOX_RECORD_PLACE [[${XMBOX_MODULE_DIR}/${XMBOX_MODULE_NAME}]])
  set(XMBOX_RECORD_FILES [[${XMBOX_SHARED_READER_DIR}/$<TARGET_FILE_NAME:xmbox_reader>]]
                         [[${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:xmbox_reader_static>]])
  include([[${CMAKE_CURRENT_LIST_DIR}/RecordModulePlace.cmake]])")

set(XMBOX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/xmbox)
install(EXPORT xmboxTargets NAMESPACE xmbox:: DESTINATION ${XMBOX_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/xmboxConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/xmboxConfig.cmake
  INSTALL_DESTINATION ${XMBOX_CMAKE_DIR}
  PATH_VARS XMBOX_MODULE_DIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/xmboxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/xmboxConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/xmboxConfigVersion.cmake
        DESTINATION ${XMBOX_CMAKE_DIR})

# Relocatable: the prefix is found from where the file is, so an install
# with --prefix or DESTDIR gives right paths.
file(RELATIVE_PATH XMBOX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" XMBOX_PC_TO_PREFIX "${XMBOX_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/xmbox.pc.in ${CMAKE_CURRENT_BINARY_DIR}/xmbox.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/xmbox-reader.pc.in ${CMAKE_CURRENT_BINARY_DIR}/xmbox-reader.pc
               @ONLY)
# The static library by its file: -lxmbox-reader would take the shared one.
set(XMBOX_STATIC_READER_NAME
    ${CMAKE_STATIC_LIBRARY_PREFIX}xmbox-reader${CMAKE_STATIC_LIBRARY_SUFFIX})
configure_file(${CMAKE_CURRENT_LIST_DIR}/xmbox-reader-static.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/xmbox-reader-static.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/xmbox.pc ${CMAKE_CURRENT_BINARY_DIR}/xmbox-reader.pc
              ${CMAKE_CURRENT_BINARY_DIR}/xmbox-reader-static.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The programs and the mailbox the README uses, to build and try.
install(FILES ${PROJECT_SOURCE_DIR}/examples/list_subjects.c
              ${PROJECT_SOURCE_DIR}/examples/minimal_host.c
              ${PROJECT_SOURCE_DIR}/examples/sample.mbox
              ${PROJECT_SOURCE_DIR}/examples/summary.mbox
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
