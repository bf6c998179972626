# write_if_changed(PATH TEXT): writes TEXT to PATH unless PATH holds it
# already, so that what depends on the file builds again only when it changes.
function(write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()
