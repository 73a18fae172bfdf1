# The run folder: the programs together with the resources they read from
# their current folder (html/, the fonts, util/, deploy/).
set(CORVANE_RUN_DIR ${PROJECT_BINARY_DIR}/run)
set(CORVANE_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
add_custom_target(runfolder ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CORVANE_RUN_DIR}/util
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/html ${CORVANE_RUN_DIR}/html
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/deploy ${CORVANE_RUN_DIR}/deploy
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CORVANE_FONT} ${CORVANE_RUN_DIR}/overlay-font.ttf
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CORVANE_FONT} ${CORVANE_RUN_DIR}/diagnostics-font.ttf
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CORVANE_FONT} ${CORVANE_RUN_DIR}/overlay-message-font.ttf
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:corvane2> ${CORVANE_RUN_DIR}/corvane2
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:corvane2-service> ${CORVANE_RUN_DIR}/corvane2-service
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:ZentoWarpBlend64> ${CORVANE_RUN_DIR}/
  DEPENDS corvane2 corvane2-service ZentoWarpBlend64
  COMMENT "Laying out the run folder ${CORVANE_RUN_DIR}")
