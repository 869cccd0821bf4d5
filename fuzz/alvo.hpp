#pragma once
// Contrato de um alvo de fuzzing: recebe uma entrada qualquer e devolve 0. Falha de invariante
// aborta o processo, para o fuzzer contar como queda e a repetição no CTest falhar.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace conferix::fuzz {

// Cada executável de alvo define exatamente esta função (forma de LLVMFuzzerTestOneInput).
int conferix_alvo(const std::uint8_t* dados, std::size_t tamanho);

// Aborta com a mensagem quando a condição é falsa; em todo tipo de compilação (sem NDEBUG).
void exigir(bool condicao, std::string_view mensagem);

// Mensagem de erro de leitor: não vazia e em UTF-8 válido, mesmo vinda de bytes quaisquer.
void conferir_mensagem_de_erro(std::string_view mensagem);

}  // namespace conferix::fuzz
