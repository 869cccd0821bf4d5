// Alvo ler_zip: bytes quaisquer como um arquivo .zip da pasta de NF-e: a lista dos membros e a
// leitura de cada um. Além de não cair: nomes em UTF-8 válido, todo problema é da categoria do
// .zip (os bytes estão na memória: não há erro do sistema), membro com problema não deixa
// bytes, e membro lido não passa do limite nem da razão de compressão.
#include <string>

#include "core/codificacao.hpp"
#include "fuzz/alvo.hpp"
#include "sistema/zip.hpp"

namespace conferix::fuzz {

namespace {

constexpr std::size_t limite = 256 * 1024;

void conferir_problema(const std::error_code& erro) {
    exigir(erro.category() == categoria_zip(), "problema de .zip fora da categoria do .zip");
    conferir_mensagem_de_erro(erro.message());
}

}  // namespace

int conferix_alvo(const std::uint8_t* dados, std::size_t tamanho) {
    if (tamanho > limite) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(dados), tamanho);
    auto zip = ZipAberto::abrir(bytes);
    if (!zip) {
        conferir_problema(zip.error());
        return 0;
    }
    const ListagemZip listagem = zip->listar("xml");
    if (listagem.erro) conferir_problema(listagem.erro);
    std::string lido = "resto";
    for (const MembroZip& membro : listagem.membros) {
        exigir(utf8_valido(membro.nome), "nome de membro não é UTF-8 válido");
        if (const std::error_code erro = zip->ler(membro, lido)) {
            conferir_problema(erro);
            exigir(lido.empty(), "membro com problema deixou bytes");
            continue;
        }
        exigir(!membro.aninhado, ".zip aninhado lido");
        exigir(lido.size() <= razao_maxima_zip * (tamanho + 1), "membro além da razão de compressão");
    }
    return 0;
}

}  // namespace conferix::fuzz
