#include "nfe/ler_inutilizacao.hpp"

#include <charconv>
#include <string>

#include "core/texto.hpp"
#include "nfe/leitor_xml.hpp"

namespace conferix {

namespace {

// Só dígitos ASCII, cabendo em T.
template <class T>
std::optional<T> inteiro(std::string_view s) {
    T valor{};
    const auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), valor);
    if (erro != std::errc{} || fim != s.data() + s.size()) return std::nullopt;
    return valor;
}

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
    LeitorXml leitor(bytes);
    bool raiz_verificada = false;
    Faixa pedido, retorno;
    std::optional<std::uint16_t> c_stat;
    std::string buffer;
    while (true) {
        auto lido = leitor.proximo();
        if (!lido) return std::nullopt;
        switch (*lido) {
            case EventoXml::Abertura:
            case EventoXml::Vazio:
                if (!raiz_verificada) {
                    if (!raiz_de_inutilizacao(leitor.nome())) return std::nullopt;
                    raiz_verificada = true;
                }
                // A assinatura repete nomes de elemento; nada dela é lido.
                if (*lido == EventoXml::Abertura && leitor.nome() == "Signature" && !leitor.pular_elemento())
                    return std::nullopt;
                break;
            case EventoXml::Texto:
            case EventoXml::Cdata: {
                const auto abertos = leitor.abertos();
                const std::size_t n = abertos.size();
                const bool campo = n >= 3 && abertos[n - 2] == "infInut" &&
                                   (abertos[n - 3] == "inutNFe" || abertos[n - 3] == "retInutNFe");
                if (!campo) {
                    if (*lido == EventoXml::Texto && !leitor.verificar_conteudo()) return std::nullopt;
                    break;
                }
                const std::string_view nome = abertos[n - 1];
                const bool do_retorno = abertos[n - 3] == "retInutNFe";
                auto dados = leitor.dados_de_caractere(*lido, buffer);
                if (!dados) return std::nullopt;
                const std::string_view texto = aparar(*dados);
                Faixa& lado = do_retorno ? retorno : pedido;
                if (nome == "CNPJ") {
                    lado.emitente = Documento{Documento::Tipo::Cnpj, std::string(texto)};
                } else if (nome == "CPF") {
                    lado.emitente = Documento{Documento::Tipo::Cpf, std::string(texto)};
                } else if (nome == "mod") {
                    lado.modelo = inteiro<std::uint8_t>(texto);
                } else if (nome == "serie") {
                    lado.serie = inteiro<std::uint16_t>(texto);
                } else if (nome == "nNFIni") {
                    lado.inicio = inteiro<std::uint32_t>(texto);
                } else if (nome == "nNFFin") {
                    lado.fim = inteiro<std::uint32_t>(texto);
                } else if (nome == "ano") {
                    lado.ano = inteiro<std::uint16_t>(texto);
                } else if (nome == "cStat" && do_retorno) {
                    c_stat = inteiro<std::uint16_t>(texto);
                    break;
                } else {
                    break;
                }
                lado.algum = true;
                break;
            }
            case EventoXml::Fim: {
                if (leitor.profundidade() > 0) return std::nullopt;
                // Sem o pedido, a faixa é a do retorno; com os dois, o retorno precisa falar da
                // mesma faixa (o retorno de uma rejeição pode vir sem ela).
                const Faixa& faixa = pedido.algum ? pedido : retorno;
                if (!faixa.completa() || *faixa.inicio > *faixa.fim) return std::nullopt;
                if (!pedido.combina_com(retorno)) return std::nullopt;
                return InutilizacaoNfe{*faixa.emitente, *faixa.modelo, *faixa.serie, *faixa.inicio,
                                       *faixa.fim,      *faixa.ano,    c_stat};
            }
            case EventoXml::Fechamento:
            case EventoXml::Comentario:
            case EventoXml::Declaracao:
            case EventoXml::Instrucao:
            case EventoXml::Doctype:
                break;
        }
    }
}

}  // namespace conferix
