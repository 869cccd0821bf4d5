// Alvo ler_evento: bytes quaisquer como um arquivo de evento de NF-e.
// Além de não cair: um evento lido traz uma chave de 44 dígitos, e só o tipo 110111 cancela.
#include "fuzz/alvo.hpp"
#include "nfe/ler_evento.hpp"

namespace conferix::fuzz {

namespace {
constexpr std::size_t limite = 256 * 1024;  // entradas maiores só deixam o fuzzer lento
}  // namespace

int conferix_alvo(const std::uint8_t* dados, std::size_t tamanho) {
    if (tamanho > limite) return 0;
    const auto evento = ler_evento(std::string_view(reinterpret_cast<const char*>(dados), tamanho));
    if (!evento) return 0;
    const std::string_view chave = evento->chave.como_str();
    exigir(chave.size() == 44 && chave.find_first_not_of("0123456789") == std::string_view::npos,
           "chave do evento fora da forma");
    exigir(!evento->cancelamento_registrado() || evento->tipo == 110111, "cancelamento de outro tipo de evento");
    return 0;
}

}  // namespace conferix::fuzz
