# Keeps Qt Widgets and the window layer out of everything below the windows: no source of the
# platform, binding, engine, component, application core or command-line tool folders may include
# a Qt Widgets header or a header of src/gui. Run as
#   cmake -DSOURCE_DIR=<src> -DWIDGETS_DIR=<QtWidgets include folder> -P check_layers.cmake
file(GLOB widget_headers RELATIVE "${WIDGETS_DIR}" "${WIDGETS_DIR}/Q*")
if(NOT widget_headers)
  message(FATAL_ERROR "No Qt Widgets headers found in '${WIDGETS_DIR}'")
endif()

set(sources)
foreach(folder platform binding engine component app tools)
  file(GLOB_RECURSE found "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.c")
  list(APPEND sources ${found})
endforeach()
# orvo-play shows its pictures in a window of its own when the windows are built.
list(FILTER sources EXCLUDE REGEX "/tools/orvo_play\\.cpp$")

set(offences)
foreach(source ${sources})
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" header "${line}")
    set(bad FALSE)
    if(header MATCHES "^QtWidgets/" OR header MATCHES "^gui/")
      set(bad TRUE)
    else()
      list(FIND widget_headers "${header}" at)
      if(NOT at EQUAL -1)
        set(bad TRUE)
      endif()
    endif()
    if(bad)
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
      list(APPEND offences "${shown}: ${header}")
    endif()
  endforeach()
endforeach()

list(LENGTH sources checked)
if(offences)
  string(REPLACE ";" "\n  " text "${offences}")
  message(FATAL_ERROR "Window headers included below the windows:\n  ${text}")
endif()
message(STATUS "${checked} sources below the windows include no window header")
