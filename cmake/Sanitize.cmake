# -DM3SNAP_SANITIZE=ON builds every target with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report ends the process at once.
option(M3SNAP_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(M3SNAP_SANITIZE)
  set(M3SNAP_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${M3SNAP_SANITIZER_FLAGS} -fno-omit-frame-pointer -g)
  add_link_options(${M3SNAP_SANITIZER_FLAGS})
endif()
