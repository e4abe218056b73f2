# Fails when a source of the library, its platform layer or the emulated card writes to a stream
# of the process: what they have to say goes to the application's message procedure. The one
# exception is the report of a broken invariant just before the abort (QvAssertFailed).
file(GLOB_RECURSE sources ${SRC}/src/*.cpp ${SRC}/src/*.h ${SRC}/platform/*.cpp ${SRC}/platform/*.h
     ${SRC}/emulator/*.cpp ${SRC}/emulator/*.h ${SRC}/res/*.cpp)
set(found "")
foreach(f ${sources})
  file(STRINGS ${f} lines REGEX "stderr|stdout|perror|std::cerr|std::cout|std::clog|[^a-z_]puts\\(|[^a-z_f]printf\\(")
  foreach(l ${lines})
    if(NOT l MATCHES "broken invariant")
      string(APPEND found "${f}: ${l}\n")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "writes to a stream of the process:\n${found}")
endif()
list(LENGTH sources n)
message(STATUS "${n} sources, none writes to a stream of the process")
