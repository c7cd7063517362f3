#pragma once
// Shared libraries the `lumbrevix` program loads on first use instead of at its start (x86-64). Each
// function of such a library that the program calls is defined in the program as a jump through a
// pointer; the pointer starts at a stub that loads the group's libraries with dlopen, points every
// pointer of the group at the real function, and jumps on. The program is linked with --as-needed, so
// without references of its own it records no dependency on the libraries.
//
// A group is one source file: a list macro of its functions (`LIST(X, g)` expanding to `X(g, name)` for
// each) and LUMBREVIX_ON_DEMAND_LIBRARY once, which makes a function for each, the group's register
// keeper and its resolver `lumbrevix_<group>_resolve` (extern "C"), which calls `onDemandLoad` once. A
// function used by the program but missing from the list keeps its library a start-up dependency (the
// program still works); the program's dependency tests name it.
//
// Any thread: the first call from any thread loads, the others wait for it.

#include <initializer_list>
#include <mutex>
#include <utility>

// The pointer of `name` in `group` and its two pieces of code: `name` jumps through the pointer; the
// pointer's first value (set by the loader's relocation before any code runs) is the loading stub,
// which loads the group with every argument register kept and jumps through the pointer again.
#define LUMBREVIX_ON_DEMAND_FUNCTION(group, name)                                  \
    asm(".text\n"                                                                  \
        ".globl " #name "\n"                                                       \
        ".type " #name ", @function\n" #name ":\n"                                 \
        "    jmp *lumbrevix_" #group "_ptr_" #name "(%rip)\n"                      \
        ".size " #name ", . - " #name "\n"                                         \
        ".local lumbrevix_" #group "_load_" #name "\n"                             \
        ".type lumbrevix_" #group "_load_" #name ", @function\n"                   \
        "lumbrevix_" #group "_load_" #name ":\n"                                   \
        "    call lumbrevix_" #group "_keep_registers\n"                           \
        "    jmp *lumbrevix_" #group "_ptr_" #name "(%rip)\n"                      \
        ".size lumbrevix_" #group "_load_" #name ", . - lumbrevix_" #group "_load_" #name "\n" \
        ".data\n"                                                                  \
        ".balign 8\n"                                                              \
        ".globl lumbrevix_" #group "_ptr_" #name "\n"                              \
        ".hidden lumbrevix_" #group "_ptr_" #name "\n"                             \
        "lumbrevix_" #group "_ptr_" #name ":\n"                                    \
        "    .quad lumbrevix_" #group "_load_" #name "\n"                          \
        ".text\n");

// The group's register keeper: saves the argument registers (integer, vector and %al's vector count),
// calls `lumbrevix_<group>_resolve` with the stack aligned, restores them. Entered with
// %rsp ≡ 0 (mod 16): the caller's call and the stub's.
#define LUMBREVIX_ON_DEMAND_GROUP(group)                                                              \
    asm(".text\n"                                                                                     \
        ".local lumbrevix_" #group "_keep_registers\n"                                                \
        ".type lumbrevix_" #group "_keep_registers, @function\n"                                      \
        "lumbrevix_" #group "_keep_registers:\n"                                                      \
        "    push %rdi\n    push %rsi\n    push %rdx\n    push %rcx\n    push %r8\n    push %r9\n    push %rax\n" \
        "    sub $136, %rsp\n"                                                                        \
        "    movdqu %xmm0, 0(%rsp)\n    movdqu %xmm1, 16(%rsp)\n    movdqu %xmm2, 32(%rsp)\n"         \
        "    movdqu %xmm3, 48(%rsp)\n    movdqu %xmm4, 64(%rsp)\n    movdqu %xmm5, 80(%rsp)\n"        \
        "    movdqu %xmm6, 96(%rsp)\n    movdqu %xmm7, 112(%rsp)\n"                                   \
        "    call lumbrevix_" #group "_resolve\n"                                                     \
        "    movdqu 0(%rsp), %xmm0\n    movdqu 16(%rsp), %xmm1\n    movdqu 32(%rsp), %xmm2\n"         \
        "    movdqu 48(%rsp), %xmm3\n    movdqu 64(%rsp), %xmm4\n    movdqu 80(%rsp), %xmm5\n"        \
        "    movdqu 96(%rsp), %xmm6\n    movdqu 112(%rsp), %xmm7\n"                                   \
        "    add $136, %rsp\n"                                                                        \
        "    pop %rax\n    pop %r9\n    pop %r8\n    pop %rcx\n    pop %rdx\n    pop %rsi\n    pop %rdi\n" \
        "    ret\n"                                                                                   \
        ".size lumbrevix_" #group "_keep_registers, . - lumbrevix_" #group "_keep_registers\n");

namespace korvanto {

// One function of a group: its name and its pointer.
using OnDemandFunction = std::pair<const char*, void**>;

// Loads `libraries` (dependencies first) with dlopen and points each function's pointer at the real
// function. A library or function that cannot be found ends the program with one line naming `what`
// (the program cannot go on without it).
void onDemandLoad(const char* what, std::initializer_list<const char*> libraries,
                  std::initializer_list<OnDemandFunction> functions);

}  // namespace korvanto

// The pointer declaration and the load list entry of one function of a group.
#define LUMBREVIX_ON_DEMAND_POINTER_(group, name) extern "C" void* lumbrevix_##group##_ptr_##name;
#define LUMBREVIX_ON_DEMAND_ENTRY_(group, name) {#name, &lumbrevix_##group##_ptr_##name},

// A whole group: the functions of `LIST` (see above), the register keeper and the resolver, which loads
// the libraries named after `what` (dependencies first) the first time any of the functions is called.
#define LUMBREVIX_ON_DEMAND_LIBRARY(group, LIST, what, ...)                                            \
    LIST(LUMBREVIX_ON_DEMAND_POINTER_, group)                                                          \
    extern "C" void lumbrevix_##group##_resolve();                                                     \
    LIST(LUMBREVIX_ON_DEMAND_FUNCTION, group)                                                          \
    LUMBREVIX_ON_DEMAND_GROUP(group)                                                                   \
    extern "C" void lumbrevix_##group##_resolve() {                                                    \
        static std::once_flag loaded;                                                                  \
        std::call_once(loaded, [] {                                                                    \
            korvanto::onDemandLoad(what, {__VA_ARGS__}, {LIST(LUMBREVIX_ON_DEMAND_ENTRY_, group)});    \
        });                                                                                            \
    }
