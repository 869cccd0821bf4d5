#include "nfe/ler_evento.hpp"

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

// Os campos lidos, de cada lado: o evento que o emitente assinou e o retorno da SEFAZ.
struct Lado {
    std::optional<std::string> ch_nfe;
    std::optional<std::uint32_t> tp_evento;
};

}  // namespace

std::optional<EventoNfe> ler_evento(std::string_view bytes) {
    LeitorXml leitor(bytes);
    bool raiz_verificada = false;
    Lado evento, retorno;
    std::optional<std::uint16_t> c_stat;
    std::string buffer;
    while (true) {
        auto lido = leitor.proximo();
        if (!lido) return std::nullopt;
        switch (*lido) {
            case EventoXml::Abertura:
            case EventoXml::Vazio:
                if (!raiz_verificada) {
                    if (leitor.nome() != "procEventoNFe") return std::nullopt;
                    raiz_verificada = true;
                }
                // A assinatura repete nomes de elemento; nada dela é lido.
                if (*lido == EventoXml::Abertura && leitor.nome() == "Signature" && !leitor.pular_elemento())
                    return std::nullopt;
                break;
            case EventoXml::Texto:
            case EventoXml::Cdata: {
                // Todo texto precisa decodificar, como numa NF-e; só os de infEvento são lidos, e
                // o valor é todo o dado de caractere do elemento, como na NF-e.
                const auto abertos = leitor.abertos();
                const std::size_t n = abertos.size();
                const bool campo = n >= 3 && abertos[n - 2] == "infEvento" &&
                                   (abertos[n - 3] == "evento" || abertos[n - 3] == "retEvento");
                if (!campo) {
                    if (*lido == EventoXml::Texto && !leitor.verificar_conteudo()) return std::nullopt;
                    break;
                }
                const std::string_view nome = abertos[n - 1];
                const bool do_retorno = abertos[n - 3] == "retEvento";
                auto dados = leitor.dados_de_caractere(*lido, buffer);
                if (!dados) return std::nullopt;
                const std::string_view texto = aparar(*dados);
                Lado& lado = do_retorno ? retorno : evento;
                if (nome == "chNFe") {
                    lado.ch_nfe = std::string(texto);
                } else if (nome == "tpEvento") {
                    lado.tp_evento = inteiro<std::uint32_t>(texto);
                } else if (nome == "cStat" && do_retorno) {
                    c_stat = inteiro<std::uint16_t>(texto);
                }
                break;
            }
            case EventoXml::Fim: {
                if (leitor.profundidade() > 0 || !evento.ch_nfe || !evento.tp_evento) return std::nullopt;
                auto chave = Chave::de_texto(*evento.ch_nfe);
                if (!chave) return std::nullopt;
                // Um retorno de outra nota ou de outro evento não registra este.
                if (retorno.ch_nfe && *retorno.ch_nfe != *evento.ch_nfe) return std::nullopt;
                if (retorno.tp_evento && *retorno.tp_evento != *evento.tp_evento) return std::nullopt;
                return EventoNfe{*chave, *evento.tp_evento, c_stat};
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
