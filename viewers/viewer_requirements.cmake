# Which library calls the viewer programs can use, from the exported
# headers, for viewers/ and tests/viewers/ alike:
#   TAVRIN_VIEWER_CAMERA_CALLS  the seven calls of the skeleton are exported
#   TAVRIN_VIEWER_VIRTUAL       the virtual camera (--virtual, --replay) is exported
# The check re-runs whenever either header changes.
set(_tavrin_header ${PROJECT_SOURCE_DIR}/include/tavrin.h)
set(_tavrin_virtual_header ${PROJECT_SOURCE_DIR}/include/tavrin_virtual.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tavrin_header})

file(READ ${_tavrin_header} _tavrin_header_text)
set(TAVRIN_VIEWER_CAMERA_CALLS ON)
foreach(call TavLib_GetDevices TavLib_CommandSet TavLib_CaptureSetup TavLib_CaptureStart
             TavLib_CaptureStop TavLib_CaptureRelease TavLib_ReleaseArray)
  string(FIND "${_tavrin_header_text}" "TAV_CALL ${call}(" _at)
  if(_at EQUAL -1)
    set(TAVRIN_VIEWER_CAMERA_CALLS OFF)
  endif()
endforeach()

set(TAVRIN_VIEWER_VIRTUAL_CALLS TavVirtual_PlugSceneCamera TavVirtual_PlugReplayCamera TavVirtual_Unplug)
set(TAVRIN_VIEWER_VIRTUAL OFF)
if(EXISTS ${_tavrin_virtual_header})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tavrin_virtual_header})
  file(READ ${_tavrin_virtual_header} _tavrin_virtual_text)
  # Plugging a thermal camera, and streaming its frames from a synthetic
  # scene or from a recording.
  set(TAVRIN_VIEWER_VIRTUAL ON)
  foreach(call ${TAVRIN_VIEWER_VIRTUAL_CALLS})
    string(FIND "${_tavrin_virtual_text}" "TAV_CALL ${call}(" _at)
    if(_at EQUAL -1)
      set(TAVRIN_VIEWER_VIRTUAL OFF)
    endif()
  endforeach()
else()
  # Notice when the header appears.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include)
endif()
