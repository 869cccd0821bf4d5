#include "nfe/ler_inutilizacao.hpp"

#include <string>

#include "nfe/documento_sefaz.hpp"

namespace conferix {

namespace {

// Os campos da faixa, de cada lado: o pedido assinado pelo emitente e o retorno da SEFAZ.
struct Faixa {
    std::optional<Documento> emitente;
    std::optional<std::uint8_t> modelo;
    std::optional<std::uint16_t> serie;
    std::optional<std::uint32_t> inicio;
    std::optional<std::uint32_t> fim;
    std::optional<std::uint16_t> ano;
    bool algum = false;  // algum campo da faixa veio

    bool completa() const { return emitente && modelo && serie && inicio && fim && ano; }

    // Cada campo que os dois lados trazem é o mesmo.
    bool combina_com(const Faixa& outra) const {
        const auto igual = [](const auto& a, const auto& b) { return !a || !b || *a == *b; };
        return igual(emitente, outra.emitente) && igual(modelo, outra.modelo) && igual(serie, outra.serie) &&
               igual(inicio, outra.inicio) && igual(fim, outra.fim) && igual(ano, outra.ano);
    }
};

}  // namespace

bool raiz_de_inutilizacao(std::string_view raiz) {
    return raiz == "procInutNFe" || raiz == "inutNFe" || raiz == "retInutNFe";
}

std::optional<InutilizacaoNfe> ler_inutilizacao(std::string_view bytes) {
    Faixa pedido, retorno;
    std::optional<std::uint16_t> c_stat;
    const FormaDocumentoSefaz forma{
        .raiz_aceita = raiz_de_inutilizacao,
        .grupo = "infInut",
        .pedido = "inutNFe",
        .retorno = "retInutNFe",
    };
    const bool lido = percorrer_documento_sefaz(bytes, forma, [&](bool do_retorno, std::string_view nome,
                                                                  std::string_view texto) {
        Faixa& lado = do_retorno ? retorno : pedido;
        if (nome == "CNPJ") {
            lado.emitente = Documento{Documento::Tipo::Cnpj, std::string(texto)};
        } else if (nome == "CPF") {
            lado.emitente = Documento{Documento::Tipo::Cpf, std::string(texto)};
        } else if (nome == "mod") {
            lado.modelo = inteiro_sefaz<std::uint8_t>(texto);
        } else if (nome == "serie") {
            lado.serie = inteiro_sefaz<std::uint16_t>(texto);
        } else if (nome == "nNFIni") {
            lado.inicio = inteiro_sefaz<std::uint32_t>(texto);
        } else if (nome == "nNFFin") {
            lado.fim = inteiro_sefaz<std::uint32_t>(texto);
        } else if (nome == "ano") {
            lado.ano = inteiro_sefaz<std::uint16_t>(texto);
        } else {
            if (nome == "cStat" && do_retorno) c_stat = inteiro_sefaz<std::uint16_t>(texto);
            return;
        }
        lado.algum = true;
    });
    if (!lido) return std::nullopt;
    // Sem o pedido, a faixa é a do retorno; com os dois, o retorno precisa falar da mesma faixa
    // (o retorno de uma rejeição pode vir sem ela).
    const Faixa& faixa = pedido.algum ? pedido : retorno;
    if (!faixa.completa() || *faixa.inicio > *faixa.fim) return std::nullopt;
    if (!pedido.combina_com(retorno)) return std::nullopt;
    return InutilizacaoNfe{*faixa.emitente, *faixa.modelo, *faixa.serie, *faixa.inicio, *faixa.fim, *faixa.ano, c_stat};
}

}  // namespace conferix
