// Ponto de entrada que o libFuzzer chama a cada execução, dentro do mesmo processo.
#include <cstddef>
#include <cstdint>

#include "fuzz/alvo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
    return conferix::fuzz::conferix_alvo(dados, tamanho);
}
