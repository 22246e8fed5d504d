# Makes the stand-in's update package: the given programs without their
# debug information, files and folders beside them, as version VERSION of
# the product, signed with the development key.
#   cmake -DSTAGE=dir -DSTRIP=strip -DPROGRAMS=a|b -DFILES=c|d -DTREES=e|f
#         -DTOOL=orvane-package -DKEY=secret -DVERSION=13 -DPROGRAM=orvane-client
#         -DOUT=package.zip -P dev_update.cmake
foreach(list PROGRAMS FILES TREES)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE})
foreach(program ${PROGRAMS})
  get_filename_component(name ${program} NAME)
  execute_process(COMMAND ${STRIP} --strip-debug -o ${STAGE}/${name} ${program}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot strip ${program}")
  endif()
endforeach()
foreach(item ${FILES} ${TREES})
  if(EXISTS ${item})
    file(COPY ${item} DESTINATION ${STAGE})
  endif()
endforeach()
get_filename_component(folder ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${TOOL} make --folder ${STAGE} --product orvane --version ${VERSION}
    --program ${PROGRAM} --key ${KEY} ${OUT}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot make ${OUT}")
endif()
