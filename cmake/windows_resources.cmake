# Version resource for Windows executables.
#
# battery_age_version_resource(<target> <description>) gives the executable
# the window's version block (app/battery-age.rc.in): version 1.0.0.0 from
# project(), the target's output name, and <description> as FileDescription,
# compiled with windres. Needs the RC language (enabled on WIN32 at the top).
function(battery_age_version_resource target description)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  # The template's own names, seen only inside this function.
  set(BATTERY_AGE_APP_NAME ${output_name})
  set(PROJECT_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/app/battery-age.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
