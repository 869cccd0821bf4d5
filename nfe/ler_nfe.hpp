#pragma once
// Leitor de NF-e: bytes de um arquivo XML -> NFe, numa só passada sobre os eventos do leitor
// XML de puxar. Função pura: não abre arquivos.

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/chave.hpp"
#include "core/nfe.hpp"

namespace conferix {

namespace erro_nfe {
struct Xml {
    std::string descricao;  // descrição do próprio leitor XML, com o lugar do problema
    bool operator==(const Xml&) const = default;
};
struct XmlIncompleto {
    std::string dentro_de;
    bool operator==(const XmlIncompleto&) const = default;
};
struct Atributo {
    std::string descricao;
    bool operator==(const Atributo&) const = default;
};
struct RaizInesperada {
    std::string encontrado;
    bool operator==(const RaizInesperada&) const = default;
};
struct CampoObrigatorioAusente {
    std::string_view caminho;  // sempre um literal do programa
    bool operator==(const CampoObrigatorioAusente&) const = default;
};
struct ChaveInconsistente {
    std::string nfe;        // 44 dígitos do Id
    std::string protocolo;  // 44 dígitos de infProt/chNFe
    bool operator==(const ChaveInconsistente&) const = default;
};
// Nenhum elemento XML: arquivo vazio, texto ou binário.
struct NaoEXml {
    bool operator==(const NaoEXml&) const = default;
};
struct ChaveInvalida {  // a variante Chave: envolve o ErroChave
    ErroChave erro;
    bool operator==(const ChaveInvalida&) const = default;
};
}  // namespace erro_nfe

struct ErroNfe {
    std::variant<erro_nfe::Xml, erro_nfe::XmlIncompleto, erro_nfe::Atributo,
                 erro_nfe::RaizInesperada, erro_nfe::CampoObrigatorioAusente,
                 erro_nfe::ChaveInconsistente, erro_nfe::ChaveInvalida, erro_nfe::NaoEXml>
        tipo;

    std::string mensagem() const;
    std::string depuracao() const;
    bool operator==(const ErroNfe&) const = default;
};

std::expected<NFe, ErroNfe> ler_nfe(std::string_view bytes);

}  // namespace conferix
