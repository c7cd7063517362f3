// On-demand OpenSSL libcrypto for the `lumbrevix` program (x86-64, see OnDemand.h): the hashes load on
// first use, after the panel is up.

#include "app/KorvantoUI/shell/lazy/OnDemand.h"

#define LUMBREVIX_CRYPTO_FUNCTIONS(X, g) \
    X(g, EVP_DigestFinal_ex) \
    X(g, EVP_DigestInit_ex) \
    X(g, EVP_DigestUpdate) \
    X(g, EVP_MD_CTX_free) \
    X(g, EVP_MD_CTX_new) \
    X(g, EVP_sha256)

LUMBREVIX_ON_DEMAND_LIBRARY(crypto, LUMBREVIX_CRYPTO_FUNCTIONS, "hashing library", "libcrypto.so.3")
