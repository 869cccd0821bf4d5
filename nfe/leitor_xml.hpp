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

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// O laço de quem lê expande proximo() inteiro: uma chamada por evento, com o resultado
// devolvido pela memória, custa mais que o próprio evento.
#if defined(__GNUC__)
#define CONFERIX_EXPANDIR [[gnu::always_inline]] inline
#else
#define CONFERIX_EXPANDIR inline
#endif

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

// O que quem lê quer de uma abertura, em LeitorXml::proximo_filtrado.
enum class InteresseAbertura : std::uint8_t {
    Seguir,    // nada: o laço segue
    Entregar,  // o evento Abertura, como em proximo()
    Consumir,  // consumir_elemento(filtro.sem_verificar) ali mesmo, sem evento
    Pular,     // pular_elemento() ali mesmo, sem evento
};

// O que quem lê quer de um texto, em LeitorXml::proximo_filtrado.
enum class InteresseTexto : std::uint8_t {
    Ignorar,    // nem verificado (fora da raiz, por exemplo)
    Verificar,  // só os erros de decodificar, sem evento
    Entregar,   // o evento Texto, como em proximo()
};

namespace detalhe {

// Classes de caractere por byte. Bytes >= 0x80 contam como caracteres de nome: a validade do
// UTF-8 dos nomes não é verificada aqui (quem mostra um nome troca o inválido por U+FFFD).
enum : std::uint8_t { ESPACO = 1, NOME = 2, NOME_INICIO = 4, PARA_MARCA = 8, PARA_TEXTO = 16 };

constexpr std::array<std::uint8_t, 256> montar_classes_xml() {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t v = 0;
        bool letra = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digito = c >= '0' && c <= '9';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') v |= ESPACO;
        if (letra || c == '_' || c == ':' || c >= 0x80) v |= NOME | NOME_INICIO;
        if (digito || c == '-' || c == '.') v |= NOME;
        if (c == '>' || c == '<' || c == '"' || c == '\'') v |= PARA_MARCA;
        if (c == '&' || c >= 0x80) v |= PARA_TEXTO;
        t[static_cast<std::size_t>(c)] = v;
    }
    return t;
}
inline constexpr std::array<std::uint8_t, 256> classes_xml = montar_classes_xml();

inline bool tem(char c, std::uint8_t classe) {
    return (classes_xml[static_cast<unsigned char>(c)] & classe) != 0;
}

// A pilha dos elementos abertos: vistas num vetor, com o tamanho guardado (o de um
// std::vector sai de uma subtração e um deslocamento, e o laço quente o consulta a cada marca).
// As primeiras vagas ficam no próprio objeto: a NF-e inteira cabe nelas, sem alocar.
class PilhaDeNomes {
public:
    PilhaDeNomes() = default;
    PilhaDeNomes(const PilhaDeNomes&) = delete;
    PilhaDeNomes& operator=(const PilhaDeNomes&) = delete;

    bool empty() const { return tamanho_ == 0; }
    std::size_t size() const { return tamanho_; }
    std::string_view back() const { return dados_[tamanho_ - 1]; }
    void pop_back() { --tamanho_; }
    CONFERIX_EXPANDIR void push_back(std::string_view nome) {
        if (tamanho_ == capacidade_) [[unlikely]] crescer();
        dados_[tamanho_++] = nome;
    }
    std::span<const std::string_view> vista() const { return {dados_, tamanho_}; }

private:
    static constexpr std::size_t locais = 32;
    void crescer() {
        const std::size_t nova = 2 * capacidade_;
        std::unique_ptr<std::string_view[]> dados(new std::string_view[nova]);
        std::copy(dados_, dados_ + tamanho_, dados.get());
        alocados_ = std::move(dados);
        dados_ = alocados_.get();
        capacidade_ = nova;
    }
    // Sem inicializar: só as vagas abaixo de tamanho_ são lidas.
    union Vagas {
        Vagas() {}
        std::string_view v[locais];
    } locais_;
    std::string_view* dados_ = locais_.v;
    std::size_t tamanho_ = 0;
    std::size_t capacidade_ = locais;
    std::unique_ptr<std::string_view[]> alocados_;
};

// O filtro de LeitorXml::proximo_filtrado que não dispensa evento algum.
struct EntregarTudo {
    static constexpr std::string_view sem_verificar{};
    InteresseAbertura abertura(std::string_view, std::size_t) const { return InteresseAbertura::Entregar; }
    InteresseTexto texto(std::size_t) const { return InteresseTexto::Entregar; }
    bool fechamento(std::string_view, std::size_t) const { return true; }
};

}  // namespace detalhe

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
    // O caminho comum (texto, abertura sem atributos, fechamento do elemento aberto) é o de
    // proximo_filtrado(), sem nada dispensado, para ser expandido no laço de quem lê; o resto
    // vai para proximo_completo().
    CONFERIX_EXPANDIR std::expected<EventoXml, ErroXml> proximo() {
        detalhe::EntregarTudo tudo;
        return proximo_filtrado(tudo);
    }

    // Como proximo(), mas os eventos dos caminhos rápidos (texto, abertura sem atributos,
    // fechamento do elemento aberto) passam antes pelo `filtro`, e os que ele dispensa não
    // saem: o laço segue sem gravar o evento corrente. O filtro responde, sem chamar o leitor:
    //   InteresseAbertura abertura(std::string_view nome, std::size_t profundidade)  // já empilhado
    //   InteresseTexto texto(std::size_t profundidade)
    //   bool fechamento(std::string_view nome, std::size_t profundidade)  // já desempilhado
    //   std::string_view sem_verificar  // o que Consumir passa a consumir_elemento
    //   bool tomar_texto(std::string_view)  // opcional; ver abaixo
    // (fechamento verdadeiro: o evento sai); pode consultar abertos(). Um texto a entregar que
    // dados_de_caractere() devolveria como vista (sem '&' nem byte fora do ASCII, e sem
    // comentário, CDATA ou instrução logo depois) vai antes a tomar_texto, se o filtro o tem:
    // verdadeiro, o filtro ficou com ele e o evento não sai. Um texto só verificado
    // dá os erros de verificar_conteudo(); um elemento consumido ou pulado, os deles.
    // Os demais eventos e todo erro saem como de proximo().
    template <class Filtro>
    CONFERIX_EXPANDIR std::expected<EventoXml, ErroXml> proximo_filtrado(Filtro& filtro) {
        if (erro_) [[unlikely]] return std::unexpected(*erro_);
        const std::size_t n = texto_.size();
        const char* const d = texto_.data();
        while (true) {
            const std::size_t p = pos_;
            if (p + 1 >= n) break;
            if (d[p] != '<') {
                bool simples;
                const std::size_t fim = fim_do_texto(p, simples);
                const InteresseTexto interesse = filtro.texto(pilha_.size());
                if (interesse == InteresseTexto::Entregar) {
                    // O texto inteiro e sem nada a desfazer vai direto ao filtro que o aceita:
                    // a vista fica nos registradores, sem ir e voltar pelo evento corrente.
                    if constexpr (requires { filtro.tomar_texto(std::string_view{}); }) {
                        if (simples && !(fim + 1 < n && (d[fim + 1] == '!' || d[fim + 1] == '?')) &&
                            filtro.tomar_texto(std::string_view(d + p, fim - p))) {
                            pos_ = fim;
                            continue;
                        }
                    }
                    return fechar_texto(p, fim, simples);
                }
                if (interesse == InteresseTexto::Verificar && !simples) {
                    if (auto v = decodificar_em(texto_.substr(p, fim - p), nullptr, false); !v)
                        return std::unexpected(std::move(v.error()));
                }
                pos_ = fim;
                continue;
            }
            if (d[p + 1] == '/') {
                if (pilha_.empty()) break;
                const std::string_view aberto = pilha_.back();
                const std::size_t fim = p + 2 + aberto.size();
                if (!(fim < n && d[fim] == '>' && iguais_no_texto(d + p + 2, aberto, d + n))) break;
                pilha_.pop_back();
                pos_ = fim + 1;
                const std::string_view nome(d + p + 2, aberto.size());
                if (filtro.fechamento(nome, pilha_.size())) {
                    inicio_evento_ = p;
                    nome_ = nome;
                    conteudo_ = {};
                    atributos_ = {};
                    return EventoXml::Fechamento;
                }
                continue;
            }
            if (!detalhe::tem(d[p + 1], detalhe::NOME_INICIO)) break;
            std::size_t i = p + 2;
            i = fim_do_nome(i);
            if (!(i < n && d[i] == '>')) break;
            const std::string_view nome(d + p + 1, i - p - 1);
            pilha_.push_back(nome);
            pos_ = i + 1;
            const InteresseAbertura interesse = filtro.abertura(nome, pilha_.size());
            if (interesse == InteresseAbertura::Seguir) continue;
            if (interesse == InteresseAbertura::Entregar) {
                inicio_evento_ = p;
                nome_ = nome;
                conteudo_ = {};
                atributos_ = std::string_view(d + i, 0);
                return EventoXml::Abertura;
            }
            auto c = interesse == InteresseAbertura::Consumir ? consumir_elemento(filtro.sem_verificar) : pular_elemento();
            if (!c) return std::unexpected(std::move(c.error()));
        }
        return proximo_completo();
    }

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

    // Num evento de texto ou de CDATA (`evento`, o que proximo() acabou de dar): os dados de
    // caractere do elemento a partir dali. São este pedaço e os textos e CDATA que o seguem,
    // juntados na ordem, com os comentários e instruções de processamento entre eles pulados,
    // até a próxima marca de elemento (ou o fim), que fica para o próximo proximo(). Texto sai
    // decodificado; CDATA, como está. O caso comum, um texto só e sem nada a desfazer, volta
    // como vista para o documento, sem cópia; senão o resultado fica em `destino`.
    CONFERIX_EXPANDIR std::expected<std::string_view, ErroXml> dados_de_caractere(EventoXml evento,
                                                                                 std::string& destino) {
        if (evento == EventoXml::Texto && texto_simples_ && !segue_comentario_ou_instrucao()) return conteudo_;
        return juntar_dados_de_caractere(evento, destino);
    }
    // Os erros de decodificar o texto corrente, sem produzir o texto.
    std::expected<void, ErroXml> verificar_conteudo() const {
        if (texto_simples_) return {};
        return decodificar_em(conteudo_, nullptr, false);
    }

    // Logo depois de uma abertura: pula tudo até o fechamento correspondente, inclusive.
    // As marcas são verificadas como em proximo(); os textos, não.
    std::expected<void, ErroXml> pular_elemento();
    // O mesmo, com cada texto verificado como em verificar_conteudo(): a subárvore que quem lê
    // não interpreta, com os mesmos erros que lê-la evento a evento daria, e bem mais rápido
    // (nada de evento por marca). Um elemento lá dentro chamado `sem_verificar` é pulado como
    // em pular_elemento(). No fim da entrada, para sem erro: o próximo proximo() dá Fim com
    // elementos ainda abertos.
    std::expected<void, ErroXml> consumir_elemento(std::string_view sem_verificar);

    // Elementos abertos, o mais interno por último.
    std::span<const std::string_view> abertos() const { return pilha_.vista(); }
    std::size_t profundidade() const { return pilha_.size(); }

    CodificacaoXml codificacao() const { return codificacao_; }
    // O texto analisado: os bytes recebidos (sem a marca de ordem de bytes) ou o UTF-8
    // convertido. Toda vista que o leitor devolve fica dentro dele.
    std::string_view texto() const { return texto_; }
    // Deslocamento, no texto analisado, do início do evento corrente.
    std::size_t deslocamento() const { return inicio_evento_; }

private:
    friend class AtributosXml;

    ErroXml erro_em(std::size_t deslocamento, std::string problema) const;
    std::expected<EventoXml, ErroXml> falhar(std::size_t deslocamento, std::string problema);
    std::expected<EventoXml, ErroXml> proximo_completo();

    // Texto até o próximo '<' (ou o fim).
    CONFERIX_EXPANDIR EventoXml ler_texto() {
        bool simples;
        const std::size_t fim = fim_do_texto(pos_, simples);
        return fechar_texto(pos_, fim, simples);
    }
    // Onde termina o texto que começa em `p`: no próximo '<' ou no fim. Nota de passagem se há
    // '&' ou byte fora do ASCII: sem nenhum dos dois (`simples`), não há o que decodificar nem
    // validar. O resto que não enche um bloco (e toda a varredura, fora do x86-64) vai byte a byte.
    CONFERIX_EXPANDIR std::size_t fim_do_texto(const std::size_t p, bool& simples) const {
        const std::size_t n = texto_.size();
        const char* const d = texto_.data();
        std::size_t i = p;
        std::uint32_t atencao = 0;
#if defined(__SSE2__) || defined(_M_X64)
        // Dezesseis bytes por vez: as máscaras dizem onde há '<', '&' e bytes fora do ASCII.
        const __m128i menor_que = _mm_set1_epi8('<');
        const __m128i e_comercial = _mm_set1_epi8('&');
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            const auto menor = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, menor_que)));
            const auto estranho =
                static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, e_comercial), v)));
            if (menor) {
                const int k = std::countr_zero(menor);
                atencao |= estranho & ((1u << k) - 1);
                simples = atencao == 0;
                return i + static_cast<std::size_t>(k);
            }
            atencao |= estranho;
        }
#endif
        for (; i < n && d[i] != '<'; ++i) atencao |= detalhe::classes_xml[static_cast<unsigned char>(d[i])] & detalhe::PARA_TEXTO;
        simples = atencao == 0;
        return i;
    }
    // Onde termina o nome que segue em `i`: o primeiro byte que não é de nome, ou o fim. De
    // dezesseis em dezesseis bytes, o fim só é conferido uma vez por bloco (quase todo nome
    // acaba no primeiro).
    CONFERIX_EXPANDIR std::size_t fim_do_nome(std::size_t i) const {
        const std::size_t n = texto_.size();
        const char* const d = texto_.data();
        for (; i + 16 <= n; i += 16) {
#if defined(__GNUC__)
#pragma GCC unroll 16
#endif
            for (std::size_t k = 0; k < 16; ++k)
                if (!detalhe::tem(d[i + k], detalhe::NOME)) return i + k;
        }
        while (i < n && detalhe::tem(d[i], detalhe::NOME)) ++i;
        return i;
    }
    // Comparação curta sem chamar memcmp: nomes de elemento têm poucos bytes.
    static bool iguais(const char* p, std::string_view nome) {
        for (std::size_t k = 0; k < nome.size(); ++k)
            if (p[k] != nome[k]) return false;
        return true;
    }
    // O mesmo, para `p` e `nome` dentro do texto que termina em `fim`, com `nome` antes de
    // `p`: até oito bytes numa comparação só, sem laço (lê além do nome, nunca além do texto).
    CONFERIX_EXPANDIR static bool iguais_no_texto(const char* p, std::string_view nome, const char* fim) {
        if constexpr (std::endian::native == std::endian::little) {
            if (nome.size() > 8 && nome.size() <= 16) {
                // Os oito primeiros e os oito últimos, que se sobrepõem no meio.
                std::uint64_t a, b, c, d;
                std::memcpy(&a, p, 8);
                std::memcpy(&b, nome.data(), 8);
                std::memcpy(&c, p + nome.size() - 8, 8);
                std::memcpy(&d, nome.data() + nome.size() - 8, 8);
                return a == b && c == d;
            }
            if (nome.size() <= 8 && p + 8 <= fim) {
                std::uint64_t a, b;
                std::memcpy(&a, p, 8);
                std::memcpy(&b, nome.data(), 8);
                // Um nome da pilha tem ao menos um byte: o deslocamento fica entre 0 e 56.
                const std::uint64_t mascara = ~std::uint64_t{0} >> (8 * (8 - nome.size()));
                return ((a ^ b) & mascara) == 0;
            }
        }
        return iguais(p, nome);
    }
    EventoXml fechar_texto(std::size_t inicio, std::size_t fim, bool simples) {
        inicio_evento_ = inicio;
        nome_ = {};
        atributos_ = {};
        conteudo_ = texto_.substr(inicio, fim - inicio);
        texto_simples_ = simples;
        pos_ = fim;
        return EventoXml::Texto;
    }
    // Depois de um texto: a marca seguinte é um comentário, uma CDATA ou uma instrução, e os
    // dados de caractere do elemento podem continuar depois dela.
    bool segue_comentario_ou_instrucao() const {
        const std::size_t p = pos_;
        return p + 1 < texto_.size() && (texto_[p + 1] == '!' || texto_[p + 1] == '?');
    }
    std::expected<std::string_view, ErroXml> juntar_dados_de_caractere(EventoXml evento, std::string& destino);
    template <bool verificar_textos>
    std::expected<void, ErroXml> consumir(std::string_view sem_verificar);
    std::expected<EventoXml, ErroXml> ler_marca();
    std::expected<EventoXml, ErroXml> ler_abertura();
    std::expected<EventoXml, ErroXml> ler_fechamento();
    std::expected<EventoXml, ErroXml> ler_instrucao();
    std::expected<EventoXml, ErroXml> ler_exclamacao();
    std::expected<EventoXml, ErroXml> ler_doctype();
    void preparar_codificacao(std::string_view bytes);
    // `talvez_simples` falso: quem chama já sabe que há '&' ou byte fora do ASCII.
    std::expected<void, ErroXml> decodificar_em(std::string_view cru, std::string* destino,
                                                bool talvez_simples = true) const;

    std::string convertido_;  // o documento em UTF-8 quando a origem não é UTF-8
    std::string_view texto_;  // o que é analisado: os bytes recebidos ou `convertido_`
    std::size_t pos_ = 0;
    std::size_t inicio_evento_ = 0;
    CodificacaoXml codificacao_ = CodificacaoXml::Utf8;
    bool validar_utf8_ = true;  // falso quando o texto já foi produzido pela conversão
    bool texto_simples_ = false;  // o texto corrente não tem '&' nem byte fora do ASCII
    std::optional<ErroXml> erro_;
    detalhe::PilhaDeNomes pilha_;
    std::string_view nome_;
    std::string_view conteudo_;
    std::string_view atributos_;
};

}  // namespace conferix
