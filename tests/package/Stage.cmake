# Test set-up, run with cmake -P: lays the build out afresh, as cmake --install
# does into a DESTDIR (MODE install), or builds the Debian packages into a
# directory of their own (MODE packages), so that tests look at what a user
# would get. Needs BUILD_DIR and OUT.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
if(MODE STREQUAL "install")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${OUT}
      ${CMAKE_COMMAND} --install ${BUILD_DIR}
    RESULT_VARIABLE failed OUTPUT_QUIET)
elseif(MODE STREQUAL "packages")
  execute_process(COMMAND ${CPACK} -G DEB -B ${OUT} --config ${BUILD_DIR}/CPackConfig.cmake
    RESULT_VARIABLE failed OUTPUT_QUIET)
else()
  message(FATAL_ERROR "MODE must be install or packages")
endif()
if(failed)
  message(FATAL_ERROR "${MODE} into ${OUT} failed: ${failed}")
endif()
