# Builds the Debian package from a finished build into WORK_DIR and checks what dpkg-deb says of
# it: its dependencies on the runtime libraries, and the files it installs.
# cmake -DCPACK=cpack -DBUILD_DIR=... -DWORK_DIR=... -P package_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(
  COMMAND "${CPACK}" -G DEB -B "${WORK_DIR}" --config "${BUILD_DIR}/CPackConfig.cmake"
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result}):\n${out}\n${err}")
endif()
file(GLOB packages "${WORK_DIR}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package in ${WORK_DIR}, found: ${packages}\n${out}")
endif()

execute_process(COMMAND dpkg-deb --info ${packages} RESULT_VARIABLE result OUTPUT_VARIABLE info)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-deb --info failed on ${packages}")
endif()
string(REGEX MATCH "\n Depends: [^\n]*" depends "${info}")
foreach(expected "Package: orvoswfconverter" "Version: 3.6.0.0" "Section: video" "Architecture: amd64|Architecture: arm64|Architecture: [a-z0-9]+")
  if(NOT info MATCHES "${expected}")
    message(FATAL_ERROR "package control lacks '${expected}':\n${info}")
  endif()
endforeach()
foreach(library "libqt6widgets6" "libqt6svg6" "libavcodec[0-9]+" "libavformat[0-9]+" "libswscale[0-9]+"
                "libsdl2-2.0-0" "libc6" "libstdc\\+\\+6" "qt6-qpa-plugins" "fonts-dejavu-core")
  if(NOT depends MATCHES "[ ,]${library}( |,|$)")
    message(FATAL_ERROR "Depends lacks ${library}:${depends}")
  endif()
endforeach()

execute_process(COMMAND dpkg-deb --contents ${packages} RESULT_VARIABLE result OUTPUT_VARIABLE contents)
foreach(path "./usr/bin/orvoswfconverter" "./usr/bin/orvo-convert" "./usr/bin/orvo-probe"
             "./usr/bin/orvo-play" "./usr/libexec/orvoswfconverter/orvo-convert-engine"
             "./usr/share/orvoswfconverter/orvoswfformat.ini"
             "./usr/share/applications/orvoswfconverter.desktop"
             "./usr/share/icons/hicolor/48x48/apps/orvoswfconverter.png"
             "./usr/share/icons/hicolor/scalable/apps/orvoswfconverter.svg")
  string(FIND "${contents}" " ${path}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "package lacks ${path}:\n${contents}")
  endif()
endforeach()
message(STATUS "${packages}${depends}")
