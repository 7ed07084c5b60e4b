# riscv64 (64-bit RISC-V), with g++-riscv64-linux-gnu; the tests run under
# qemu-riscv64.
set(nibrox_triplet riscv64-linux-gnu)
set(nibrox_processor riscv64)
set(nibrox_deb_arch riscv64)
set(nibrox_emulator qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
