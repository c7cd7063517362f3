#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace korvanto {

void onDemandLoad(const char* what, std::initializer_list<const char*> libraries,
                  std::initializer_list<OnDemandFunction> functions) {
    auto cannotLoad = [what](const char* problem) {
        std::fprintf(stderr, "Lumbrevix: the %s cannot be loaded: %s\n", what, problem ? problem : "unknown error");
        std::abort();
    };
    std::vector<void*> handles;
    for (const char* name : libraries) {
        void* handle = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
        if (!handle) cannotLoad(dlerror());
        handles.push_back(handle);
    }
    for (const auto& [name, pointer] : functions) {
        void* address = nullptr;
        for (void* handle : handles)
            if ((address = dlsym(handle, name))) break;
        if (!address) cannotLoad(name);
        __atomic_store_n(pointer, address, __ATOMIC_RELEASE);
    }
}

}  // namespace korvanto
