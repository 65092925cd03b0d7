# Front-end packages from npm, pinned by the lock file: uPlot is copied into the served folder
# (nothing of it is committed); playwright-core drives Chromium in the browser tests.
# Without npm the page still loads but cannot plot, and the browser tests are left out.
find_program(QV_NPM npm)
find_program(QV_NODE node)
set(QV_NPM_DIR ${CMAKE_BINARY_DIR}/npm)
set(QV_NODE_MODULES ${QV_NPM_DIR}/node_modules)
if(QV_NPM AND QV_NODE)
  set(QV_NPM_STAMP ${QV_NPM_DIR}/ci.stamp)
  # Makefile generators enter the working directory before the rule's first command runs.
  file(MAKE_DIRECTORY ${QV_NPM_DIR})
  add_custom_command(OUTPUT ${QV_NPM_STAMP}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/webapp/npm/package.json
      ${CMAKE_SOURCE_DIR}/webapp/npm/package-lock.json ${QV_NPM_DIR}/
    COMMAND ${QV_NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${QV_NPM_STAMP}
    DEPENDS ${CMAKE_SOURCE_DIR}/webapp/npm/package.json ${CMAKE_SOURCE_DIR}/webapp/npm/package-lock.json
    WORKING_DIRECTORY ${QV_NPM_DIR}
    COMMENT "npm ci (front-end packages)")
  add_custom_target(www_vendor ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/www/vendor/uplot
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QV_NODE_MODULES}/uplot/dist/uPlot.esm.js
      ${QV_NODE_MODULES}/uplot/dist/uPlot.min.css ${QV_NODE_MODULES}/uplot/LICENSE ${CMAKE_BINARY_DIR}/www/vendor/uplot/
    DEPENDS ${QV_NPM_STAMP})
  add_dependencies(www_vendor www)
  add_dependencies(QuolvarApp www_vendor)
else()
  message(WARNING "npm or node not found: the front-end has no plotting library and its tests are skipped")
endif()
