# Installation and the Debian package:
#   cmake --install build --strip --prefix /usr/local   installs bin/m3snap and
#                                                       share/man/man1/m3snap.1
#   cd build && cpack -G DEB            makes m3snap_2.00_<arch>.deb
#   cd build-mingw && cpack -G ZIP      makes m3snap-2.00-win64.zip (cmake/mingw-w64-x86_64.cmake)
# With M3SNAP_TESTS on, three CTest tests come with it: the man page renders without a
# warning under groff and lints clean under mandoc, and an installation into a fresh
# prefix holds a program that runs.
#
# Run as a script, this file is that second test:
#   cmake -DBUILD_DIR=<build> -DPREFIX=<new prefix> -DSOURCE_DIR=<source>
#         -DBUILT=<built m3snap> -P cmake/Install.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  function(fail what)
    message(FATAL_ERROR "Installation into ${PREFIX}: ${what}")
  endfunction()

  # Runs m3snap_exe with the arguments in the directory dir; fails unless it succeeds.
  function(convert m3snap_exe dir)
    execute_process(COMMAND ${m3snap_exe} ${ARGN} WORKING_DIRECTORY ${dir}
                    RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      fail("${m3snap_exe} ${ARGN} ended with status ${status}: ${err}")
    endif()
  endfunction()

  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                  RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    fail("cmake --install ended with status ${status}")
  endif()

  file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
  list(SORT installed)
  if(NOT installed STREQUAL "bin/m3snap;share/man/man1/m3snap.1")
    fail("installed files are '${installed}'")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE_DIR}/doc/m3snap.1
                          ${PREFIX}/share/man/man1/m3snap.1 RESULT_VARIABLE differ)
  if(differ)
    fail("the installed man page differs from doc/m3snap.1")
  endif()

  set(installed_exe ${PREFIX}/bin/m3snap)
  execute_process(COMMAND ${installed_exe} -h RESULT_VARIABLE status ERROR_VARIABLE help)
  string(FIND "${help}" "${installed_exe} v2.00 - " at)
  if(NOT status EQUAL 0 OR NOT at EQUAL 0)
    fail("m3snap -h gave status ${status} and '${help}'")
  endif()

  # Any file of 27 bytes or more reads as a .SNA snapshot; the man page makes one. The
  # installed program must convert it as the built one does.
  foreach(who installed built)
    set(dir ${PREFIX}/run-${who})
    file(MAKE_DIRECTORY ${dir})
    file(COPY_FILE ${SOURCE_DIR}/doc/m3snap.1 ${dir}/game.sna)
    set(exe ${installed_exe})
    if(who STREQUAL built)
      set(exe ${BUILT})
    endif()
    convert(${exe} ${dir} -sm game.sna m3game -L)
    convert(${exe} ${dir} -ms m3gamec back.sna -B4)
    convert(${exe} ${dir} -mz m3gamec game.z80 -B2)
  endforeach()
  foreach(f m3game m3gamec back.sna game.z80)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${PREFIX}/run-installed/${f}
                            ${PREFIX}/run-built/${f} RESULT_VARIABLE differ)
    if(differ)
      fail("the installed m3snap wrote a ${f} other than the built one's")
    endif()
  endforeach()
  return()
endif()

include(GNUInstallDirs)
set(CPACK_PACKAGE_NAME m3snap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

if(WIN32)
  # The Windows zip (cpack -G ZIP): the program beside the README for Windows users
  # (packaging/windows/README.txt), the licence and the manual page rendered by groff, all
  # three as plain ASCII text with CR LF line ends, in the folder m3snap-<version>-win64.
  set(m3snap_windows_readme ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/doc/m3snap.1 ${m3snap_windows_readme})
  find_program(M3SNAP_GROFF groff REQUIRED)
  execute_process(COMMAND ${M3SNAP_GROFF} -man -Tascii -P-cbou ${PROJECT_SOURCE_DIR}/doc/m3snap.1
                  OUTPUT_VARIABLE m3snap_MANUAL COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${m3snap_windows_readme} m3snap_README)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE m3snap_LICENSE)
  foreach(text README LICENSE MANUAL)
    string(REPLACE "\n" "\r\n" content "${m3snap_${text}}")
    file(WRITE ${PROJECT_BINARY_DIR}/windows/${text}.txt "${content}")
  endforeach()
  install(TARGETS m3snap RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/windows/README.txt ${PROJECT_BINARY_DIR}/windows/LICENSE.txt
                ${PROJECT_BINARY_DIR}/windows/MANUAL.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  include(CPack)
  return()
endif()

install(TARGETS m3snap RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/doc/m3snap.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT manual)

# The Debian package holds the program and the component "debian", which a plain
# installation leaves out: the manual page and the changelog compressed as Debian wants
# them, the copyright file made from LICENSE, and the reason for the static binary.
set(m3snap_debian ${PROJECT_SOURCE_DIR}/packaging/debian)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" line "${licence}")
set(m3snap_copyright ${CMAKE_MATCH_1})
string(FIND "${licence}" "Permission is hereby granted" grant_at)
string(SUBSTRING "${licence}" ${grant_at} -1 grant)
string(STRIP "${grant}" grant)
string(REPLACE "\n\n" "\n.\n" grant "${grant}")
string(REPLACE "\n" "\n " m3snap_licence_text " ${grant}")
configure_file(${m3snap_debian}/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)

install(FILES ${PROJECT_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${m3snap_debian}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME m3snap COMPONENT debian EXCLUDE_FROM_ALL)
foreach(pair "doc/m3snap.1|${CMAKE_INSTALL_MANDIR}/man1/m3snap.1.gz"
             "packaging/debian/changelog|${CMAKE_INSTALL_DOCDIR}/changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  install(CODE "
    set(gz \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${to}\")
    get_filename_component(dir \"\${gz}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${dir}\")
    message(STATUS \"Installing: \${gz}\")
    execute_process(COMMAND gzip -9n -c \"${PROJECT_SOURCE_DIR}/${from}\" OUTPUT_FILE \"\${gz}\"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD \"\${gz}\" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)"
    COMPONENT debian EXCLUDE_FROM_ALL)
endforeach()

# The strip of CPACK_STRIP_FILES leaves the compiler's notes behind; Debian drops them too.
install(CODE "
  execute_process(COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/m3snap\"
                  COMMAND_ERROR_IS_FATAL ANY)"
  COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# The Maintainer field must hold a mail address; the project has none, so it names the
# project at a domain that cannot exist.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "m3snap developers <m3snap@m3snap.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converter for ZX Spectrum snapshots between M3, .SNA, .Z80 and +3 disks")
set(CPACK_PACKAGE_DESCRIPTION
    "m3snap turns the two-file M3 snapshot of a Spectrum +3 disk into the emulator\n\
formats .SNA (48K) and .Z80 version 2 (48K and 128K), and any .Z80 file\n\
(versions 1 to 3), .SZX file or 48K or 128K .SNA file back into an M3 snapshot,\n\
naming in a warning whatever part of the machine's state the M3 snapshot cannot\n\
keep. It reads and writes the files straight inside +3 disk images (.DSK),\n\
puts whole collections of snapshots onto series of disk images with a menu for\n\
the +3's Loader and takes them out again, draws the screens of snapshots as PNG\n\
pictures, and tells what files and disk images hold. An image is replaced only\n\
when the whole change has succeeded, one writer at a time.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those of the binary as linked: none for the static program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(M3SNAP_TESTS)
  set(m3snap_man_page ${PROJECT_SOURCE_DIR}/doc/m3snap.1)
  find_program(M3SNAP_GROFF groff REQUIRED)
  add_test(NAME man_page_groff COMMAND ${M3SNAP_GROFF} -man -ww -z ${m3snap_man_page})
  set_tests_properties(man_page_groff PROPERTIES FAIL_REGULAR_EXPRESSION ".")
  find_program(M3SNAP_MANDOC mandoc REQUIRED)
  add_test(NAME man_page_mandoc COMMAND ${M3SNAP_MANDOC} -Tlint ${m3snap_man_page})
  set_tests_properties(man_page_mandoc PROPERTIES FAIL_REGULAR_EXPRESSION ".")

  add_test(NAME install_prefix
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DPREFIX=${PROJECT_BINARY_DIR}/install-test
                   -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILT=$<TARGET_FILE:m3snap>
                   -P ${CMAKE_CURRENT_LIST_FILE})
endif()
