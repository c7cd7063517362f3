// On-demand OpenSSL libcrypto for the `lumbrevix` program (x86-64, see OnDemand.h): the hashes load on
// first use, after the panel is up.

#include <mutex>

#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_CRYPTO_FUNCTIONS(X) \
    X(EVP_DigestFinal_ex) \
    X(EVP_DigestInit_ex) \
    X(EVP_DigestUpdate) \
    X(EVP_MD_CTX_free) \
    X(EVP_MD_CTX_new) \
    X(EVP_sha256)

extern "C" {
#define X(name) extern void* lumbrevix_crypto_ptr_##name;
LUMBREVIX_CRYPTO_FUNCTIONS(X)
#undef X
void lumbrevix_crypto_resolve();
}

#define X(name) LUMBREVIX_ON_DEMAND_FUNCTION(crypto, name)
LUMBREVIX_CRYPTO_FUNCTIONS(X)
#undef X
LUMBREVIX_ON_DEMAND_GROUP(crypto)

extern "C" void lumbrevix_crypto_resolve() {
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        korvanto::onDemandLoad("hashing library", {"libcrypto.so.3"},
                               {
#define X(name) {#name, &lumbrevix_crypto_ptr_##name},
                                   LUMBREVIX_CRYPTO_FUNCTIONS(X)
#undef X
                               });
    });
}
