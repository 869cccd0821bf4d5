#pragma once
// Leitor XML de puxar sobre os bytes de um arquivo: entrega um evento por vez, sem recursão e
// sem alocar por evento. Nomes, textos e valores saem como vistas para o buffer; decodificar e
// desfazer entidades só acontece quando quem chama pede, num std::string reaproveitado.
//
// A codificação vem da marca de ordem de bytes (UTF-8, UTF-16 LE/BE) ou do `encoding` da
// declaração (UTF-8 quando não há nenhum dos dois). Documento que não é UTF-8 é convertido para
// UTF-8 uma vez, na construção; daí em diante tudo o que o leitor devolve é UTF-8 (ou, num
// documento UTF-8, os bytes como estão, validados só ao decodificar).
//
// Nenhuma entidade de DTD é declarada nem expandida: o DOCTYPE é pulado por inteiro.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace conferix {

enum class EventoXml : std::uint8_t {
    Abertura,      // <a ...>
    Fechamento,    // </a>
    Vazio,         // <a .../>, evento único, nada fica aberto
    Texto,         // texto entre duas marcações, cru, sem aparar, entidades incluídas
    Cdata,         // <![CDATA[...]]>
    Comentario,    // <!--...-->, conteúdo não verificado
    Declaracao,    // <?xml ...?>
    Instrucao,     // <?alvo ...?>
    Doctype,       // <!DOCTYPE ...>, subconjunto interno incluído
    Fim,           // fim da entrada (pode haver elementos ainda abertos: ver profundidade())
};

// Nome do evento para mensagens e depuração ("abertura", "texto", ...).
std::string_view nome_evento(EventoXml evento);

enum class CodificacaoXml : std::uint8_t { Utf8, Utf16Le, Utf16Be, Windows1252 };

// Erro do leitor: descrição em português com o lugar (linha e coluna) e o deslocamento em bytes
// no texto analisado (o UTF-8 convertido, num documento que não é UTF-8).
struct ErroXml {
    std::string descricao;
    std::size_t deslocamento = 0;
    bool operator==(const ErroXml&) const = default;
};

struct AtributoXml {
    std::string_view nome;   // nome cru, com prefixo
    std::string_view valor;  // valor cru, sem as aspas; decodificar com LeitorXml::decodificar
};

class LeitorXml;

// Percorre os atributos de uma marca de abertura na ordem do documento, verificando a forma
// de cada um e se o nome já apareceu antes. Só examina o que foi pedido até ali. Vale enquanto
// o leitor que o deu existir (as posições dos erros vêm dele).
class AtributosXml {
public:
    // Próximo atributo; nullopt no fim da lista.
    std::expected<std::optional<AtributoXml>, ErroXml> proximo();

private:
    friend class LeitorXml;
    AtributosXml(const LeitorXml& leitor, std::string_view trecho) : leitor_(&leitor), trecho_(trecho) {}
    const LeitorXml* leitor_;
    std::string_view trecho_;  // da primeira posição depois do nome até antes de "/>" ou ">"
    std::size_t pos_ = 0;
    std::size_t lidos_ = 0;
    // Nomes já vistos, só numa marca com muitos atributos: reler os anteriores a cada novo
    // atributo seria quadrático.
    std::unordered_set<std::string_view> vistos_;
};

class LeitorXml {
public:
    // `bytes` precisa viver enquanto o leitor e as vistas que ele devolve forem usados.
    explicit LeitorXml(std::string_view bytes);

    LeitorXml(const LeitorXml&) = delete;
    LeitorXml& operator=(const LeitorXml&) = delete;

    // Avança para o próximo evento. Depois de um erro, todo pedido devolve o mesmo erro.
    std::expected<EventoXml, ErroXml> proximo();

    // Nome do elemento (abertura, fechamento, vazio) ou alvo da instrução de processamento.
    std::string_view nome() const { return nome_; }
    // Conteúdo cru do evento: o texto, o miolo da CDATA, do comentário, da declaração, da
    // instrução ou do DOCTYPE. Vazio para as marcas de elemento.
    std::string_view conteudo() const { return conteudo_; }
    // Atributos da abertura ou do vazio corrente.
    AtributosXml atributos() const { return AtributosXml(*this, atributos_); }

    // Decodifica `cru` (uma vista devolvida por este leitor) e desfaz as cinco entidades
    // predefinidas e as referências de caractere, gravando em `destino` (que é limpo antes).
    // Erro: UTF-8 malformado, entidade desconhecida, referência inválida ou não terminada.
    std::expected<void, ErroXml> decodificar(std::string_view cru, std::string& destino) const;
    // Os mesmos erros de decodificar, sem produzir o texto (para o que não será lido).
    std::expected<void, ErroXml> verificar(std::string_view cru) const;

    // Logo depois de uma abertura: pula tudo até o fechamento correspondente, inclusive.
    std::expected<void, ErroXml> pular_elemento();

    // Elementos abertos, o mais interno por último.
    std::span<const std::string_view> abertos() const { return pilha_; }
    std::size_t profundidade() const { return pilha_.size(); }

    CodificacaoXml codificacao() const { return codificacao_; }
    // Deslocamento, no texto analisado, do início do evento corrente.
    std::size_t deslocamento() const { return inicio_evento_; }

private:
    friend class AtributosXml;

    ErroXml erro_em(std::size_t deslocamento, std::string problema) const;
    std::expected<EventoXml, ErroXml> falhar(std::size_t deslocamento, std::string problema);
    std::expected<EventoXml, ErroXml> ler_marca();
    std::expected<EventoXml, ErroXml> ler_abertura();
    std::expected<EventoXml, ErroXml> ler_fechamento();
    std::expected<EventoXml, ErroXml> ler_instrucao();
    std::expected<EventoXml, ErroXml> ler_exclamacao();
    std::expected<EventoXml, ErroXml> ler_doctype();
    void preparar_codificacao(std::string_view bytes);
    std::expected<void, ErroXml> decodificar_em(std::string_view cru, std::string* destino) const;

    std::string convertido_;  // o documento em UTF-8 quando a origem não é UTF-8
    std::string_view texto_;  // o que é analisado: os bytes recebidos ou `convertido_`
    std::size_t pos_ = 0;
    std::size_t inicio_evento_ = 0;
    CodificacaoXml codificacao_ = CodificacaoXml::Utf8;
    bool validar_utf8_ = true;  // falso quando o texto já foi produzido pela conversão
    std::optional<ErroXml> erro_;
    std::vector<std::string_view> pilha_;
    std::string_view nome_;
    std::string_view conteudo_;
    std::string_view atributos_;
};

}  // namespace conferix
