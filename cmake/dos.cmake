# WAV.COM, the DOS program: the player's sources, the console engine and the
# DOS runtime (platform/dos), compiled by g++ as real-mode code and linked
# by GNU ld into a .COM image (dos/WAV-unpacked.com, dos/WAV.elf), which
# tools/packcom packs behind the unpacker of platform/dos/unpack.S into
# WAV.COM. Also RTCHECK.COM, the runtime's own checks, as linked.

# Run as a script after linking: reports the size of a .COM, on standard
# output with the build's progress (not among its warnings).
if(DOS_SIZE_OF)
  file(SIZE "${DOS_SIZE_OF}" size)
  get_filename_component(name "${DOS_SIZE_OF}" NAME)
  message(STATUS "${name}: ${size} bytes")
  return()
endif()

set(DOS_CXX "${CMAKE_CXX_COMPILER}" CACHE FILEPATH "Compiler for the 16-bit DOS code")
find_program(DOS_OBJCOPY NAMES objcopy DOC "GNU objcopy for the DOS .COM files")

set(DOS_CXX_FLAGS
  -m16 -march=i386 -std=c++17 -Oz
  # Compiled and linked as one program: the runtime's port, flag and far
  # memory operations are expanded in place, in the timer routine too.
  -flto -flto-partition=one -mrtd -mregparm=3
  -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-pic
  -fno-asynchronous-unwind-tables -fno-threadsafe-statics
  -fno-stack-protector -fcf-protection=none
  # 4-byte stack alignment: no padding in every frame. Arrays aligned as
  # their type needs, not to 32 bytes: no padding between them in the
  # image and the bss.
  -mpreferred-stack-boundary=2 -fomit-frame-pointer -malign-data=abi
  # Unused functions are dropped at link time.
  -ffunction-sections -fdata-sections
  # Keeps loops as loops, rather than calls of memset/memcpy.
  -fno-tree-loop-distribute-patterns
  -Wall -Wextra -Wno-main)

# The sources must compile as 16-bit code with nothing but the compiler's
# own C headers, and link through GNU ld; a compiler or installation that
# cannot do so skips the DOS build.
set(_dos_probe "${CMAKE_BINARY_DIR}/dos/probe.o")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/dos")
execute_process(
  COMMAND ${DOS_CXX} ${DOS_CXX_FLAGS} -c "${CMAKE_SOURCE_DIR}/platform/common/console.cpp" -o "${_dos_probe}"
  RESULT_VARIABLE _dos_probe_result
  OUTPUT_QUIET ERROR_VARIABLE _dos_probe_error)
execute_process(COMMAND ${DOS_CXX} -m16 -fuse-ld=bfd -Wl,--help
  RESULT_VARIABLE _dos_ld_result OUTPUT_VARIABLE _dos_ld_help ERROR_QUIET)
if(NOT _dos_probe_result EQUAL 0 OR NOT _dos_ld_result EQUAL 0 OR NOT DOS_OBJCOPY)
  message(STATUS "WAV.COM is not built: '${DOS_CXX} -m16' cannot compile 16-bit code here"
                 " or GNU ld/objcopy is missing (scripts/install-deps installs g++-multilib).")
  return()
endif()

# The compiler driver asks for a build-id note, which the image has no room
# for. One segment holds code, data and stack; newer ld warns of that in ELF.
set(DOS_LD_FLAGS -Wl,--build-id=none)
if(_dos_ld_help MATCHES "no-warn-rwx-segments")
  list(APPEND DOS_LD_FLAGS -Wl,--no-warn-rwx-segments)
endif()

set(DOS_RUNTIME_DIR "${CMAKE_SOURCE_DIR}/platform/dos")
file(GLOB DOS_RUNTIME_SOURCES CONFIGURE_DEPENDS
  ${DOS_RUNTIME_DIR}/*.cpp ${DOS_RUNTIME_DIR}/*.S)
list(FILTER DOS_RUNTIME_SOURCES EXCLUDE REGEX "/unpack\\.S$")
list(APPEND DOS_RUNTIME_SOURCES "${CMAKE_SOURCE_DIR}/platform/common/console.cpp")
file(GLOB DOS_HEADERS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/platform/*.h ${CMAKE_SOURCE_DIR}/platform/common/*.h
  ${DOS_RUNTIME_DIR}/*.h ${DOS_RUNTIME_DIR}/*.inc ${CMAKE_SOURCE_DIR}/src/*.h)

# dos_com(<target> <name> <output .COM> <sources...>): compiles the sources
# with the runtime and links them into dos/<name>.elf and <output>, built by
# <target> with "all".
function(dos_com target name output)
  set(objects "")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/dos/${target}")
  foreach(src ${ARGN} ${DOS_RUNTIME_SOURCES})
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
    string(REPLACE "/" "_" obj "${rel}")
    set(obj "${CMAKE_BINARY_DIR}/dos/${target}/${obj}.o")
    add_custom_command(OUTPUT "${obj}"
      COMMAND ${DOS_CXX} ${DOS_CXX_FLAGS} -c "${src}" -o "${obj}"
      DEPENDS "${src}" ${DOS_HEADERS} "${CMAKE_SOURCE_DIR}/cmake/dos.cmake"
      COMMENT "Compiling ${rel} for DOS"
      VERBATIM)
    list(APPEND objects "${obj}")
  endforeach()
  # ld drops unused sections only when it writes ELF; the image is then
  # taken out of the ELF file, which also serves for debugging.
  set(elf "${CMAKE_BINARY_DIR}/dos/${name}.elf")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${DOS_CXX} ${DOS_CXX_FLAGS} -no-pie -static -fuse-ld=bfd
            -Wl,-T,${DOS_RUNTIME_DIR}/com.ld -Wl,--oformat,elf32-i386 -Wl,--gc-sections ${DOS_LD_FLAGS}
            -Wl,-Map,${CMAKE_BINARY_DIR}/dos/${name}.map -o "${elf}" ${objects}
    COMMAND ${DOS_OBJCOPY} -O binary "${elf}" "${output}"
    COMMAND ${CMAKE_COMMAND} -DDOS_SIZE_OF=${output} -P "${CMAKE_SOURCE_DIR}/cmake/dos.cmake"
    DEPENDS ${objects} "${DOS_RUNTIME_DIR}/com.ld"
    COMMENT "Linking ${name}.COM"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()

file(GLOB DOS_PROGRAM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
dos_com(wavimage WAV "${CMAKE_BINARY_DIR}/dos/WAV-unpacked.com" ${DOS_PROGRAM_SOURCES})
set(WAVCOM_FILE "${CMAKE_BINARY_DIR}/WAV.COM")

# The image packed, behind its unpacker, which takes the image's symbols
# (its footprint) from dos/WAV.elf.
set(_pack "${CMAKE_BINARY_DIR}/dos/pack")
file(MAKE_DIRECTORY "${_pack}")
add_custom_command(OUTPUT "${WAVCOM_FILE}"
  COMMAND packcom "${CMAKE_BINARY_DIR}/dos/WAV-unpacked.com" "${_pack}/packed-image.inc"
  COMMAND ${DOS_CXX} -m16 -march=i386 -I${DOS_RUNTIME_DIR} -I${_pack}
          -c "${DOS_RUNTIME_DIR}/unpack.S" -o "${_pack}/unpack.o"
  COMMAND ${DOS_CXX} -m16 -nostdlib -no-pie -static -fuse-ld=bfd
          -Wl,-T,${DOS_RUNTIME_DIR}/unpack.ld -Wl,--just-symbols=${CMAKE_BINARY_DIR}/dos/WAV.elf
          -Wl,--oformat,elf32-i386 ${DOS_LD_FLAGS} -o "${_pack}/WAV-packed.elf" "${_pack}/unpack.o"
  COMMAND ${DOS_OBJCOPY} -O binary "${_pack}/WAV-packed.elf" "${WAVCOM_FILE}"
  COMMAND ${CMAKE_COMMAND} -DDOS_SIZE_OF=${WAVCOM_FILE} -P "${CMAKE_SOURCE_DIR}/cmake/dos.cmake"
  DEPENDS packcom wavimage "${CMAKE_BINARY_DIR}/dos/WAV-unpacked.com" "${DOS_RUNTIME_DIR}/unpack.S"
          "${DOS_RUNTIME_DIR}/unpack.ld" "${DOS_RUNTIME_DIR}/start386.inc"
  COMMENT "Packing WAV.COM"
  VERBATIM)
add_custom_target(wavcom ALL DEPENDS "${WAVCOM_FILE}")

if(EXISTS "${CMAKE_SOURCE_DIR}/tests/dos/rtcheck.cpp")
  dos_com(rtcheck RTCHECK "${CMAKE_BINARY_DIR}/dos/RTCHECK.COM" "${CMAKE_SOURCE_DIR}/tests/dos/rtcheck.cpp")
  set(RTCHECK_FILE "${CMAKE_BINARY_DIR}/dos/RTCHECK.COM")
endif()
