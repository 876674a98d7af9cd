# cmake -DWORK=DIR -P write_version_test.cmake: runs write-version.cmake on sources of each
# kind a build meets (a tarball, a checkout, one with changes, a folder inside some other
# repository) and checks the header it writes. Needs git.

set(writer ${CMAKE_CURRENT_LIST_DIR}/write-version.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tarball ${WORK}/checkout/nested)
set(failures 0)

function(git)
  execute_process(COMMAND git -c user.name=test -c user.email=test@invalid -c init.defaultBranch=main
      -C ${WORK}/checkout ${ARGN}
    OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git ${ARGN} failed")
  endif()
  set(git_out "${out}" PARENT_SCOPE)
endfunction()

# expect(SOURCE VERSION LINE...): writes the header for SOURCE and checks that it holds each line.
function(expect source version)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DOUTPUT=${WORK}/header.h
    -DVERSION=${version} -P ${writer} RESULT_VARIABLE rc)
  file(READ ${WORK}/header.h header)
  foreach(line ${ARGN})
    string(FIND "${header}" "${line}\n" at)
    if(NOT rc EQUAL 0 OR at EQUAL -1)
      message(SEND_ERROR "${source}: no \"${line}\" in\n${header}")
    endif()
  endforeach()
endfunction()

expect(${WORK}/tarball 1.2.3
  "#define OV_VERSION \"1.2.3\"" "#define OV_GIT_COMMIT \"\""
  "#define OV_VERSION_TEXT \"1.2.3 (not built from a git checkout)\"")

file(WRITE ${WORK}/checkout/nested/a.txt "one\n")
git(init -q)
git(add nested/a.txt)
git(commit -q -m first)
git(rev-parse --short=12 HEAD)
set(commit ${git_out})
expect(${WORK}/checkout 2.3
  "#define OV_VERSION_MAJOR 2" "#define OV_VERSION_MINOR 3" "#define OV_VERSION_PATCH 0"
  "#define OV_GIT_COMMIT \"${commit}\"" "#define OV_VERSION_TEXT \"2.3 (git ${commit})\"")
# An untracked file (a build tree, say) is no change to the sources.
file(WRITE ${WORK}/checkout/untracked.txt "x\n")
expect(${WORK}/checkout 2.3 "#define OV_VERSION_TEXT \"2.3 (git ${commit})\"")
file(WRITE ${WORK}/checkout/nested/a.txt "two\n")
expect(${WORK}/checkout 2.3 "#define OV_VERSION_TEXT \"2.3 (git ${commit}, modified)\"")
# A checkout git cannot read is not mistaken for a tarball.
file(MAKE_DIRECTORY ${WORK}/unreadable)
file(WRITE ${WORK}/unreadable/.git "gitdir: ${WORK}/nowhere\n")
expect(${WORK}/unreadable 1.0.0
  "#define OV_GIT_COMMIT \"\"" "#define OV_VERSION_TEXT \"1.0.0 (git commit unknown: git cannot read the checkout)\"")
# Sources unpacked inside another project's checkout are not that project's commit.
expect(${WORK}/checkout/nested 1.0.0
  "#define OV_VERSION_TEXT \"1.0.0 (not built from a git checkout)\"")

file(REMOVE_RECURSE ${WORK})
