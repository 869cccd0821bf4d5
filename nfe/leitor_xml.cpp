/*
 * Reads XML held in memory one event at a time. The constructor settles the encoding and leaves
 * UTF-8 in texto_; events then move pos_ forward, and pilha_ keeps the names of the open elements,
 * against which closing tags are matched. Markup syntax is checked as it is read, while attributes
 * and character data are handed out as raw slices of texto_, checked and decoded later by
 * AtributosXml and decodificar_em. Errors raised through falhar stay in erro_, so a reader that
 * has failed that way keeps returning the same error from proximo_completo.
 */
#include "nfe/leitor_xml.hpp"

#include <array>
#include <cstring>

#include "core/codificacao.hpp"
#include "core/texto.hpp"

namespace conferix {

namespace {

using detalhe::ESPACO;
using detalhe::NOME;
using detalhe::NOME_INICIO;
using detalhe::PARA_MARCA;
using detalhe::PARA_TEXTO;
using detalhe::tem;

// Caracteres permitidos num documento XML 1.0.
bool caractere_xml(char32_t c) {
    // The gaps matter for numeric references: surrogates (0xD800 to 0xDFFF), 0xFFFE, 0xFFFF and
    // most control characters fall outside, so a well-formed &#0; is still refused in
    // decodificar_em.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Folds ASCII letters only, so the result does not depend on the locale; other bytes must be
// identical.
bool igual_sem_caixa(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool algum_sem_caixa(std::string_view rotulo, std::initializer_list<std::string_view> nomes) {
    for (auto n : nomes)
        if (igual_sem_caixa(rotulo, n)) return true;
    return false;
}

// Um nome cru mostrado numa mensagem: cortado, bytes inválidos como U+FFFD e, com controle, citado.
std::string mostrar(std::string_view nome) { return trecho(nome); }

// The label is a slice of the text examined; deslocamento is the offset of its first byte, inside
// the quotes, so an error about the encoding points at the value itself.
struct RotuloDeclarado {
    std::string_view valor;
    std::size_t deslocamento = 0;
};

// O valor do pseudoatributo `encoding` de uma declaração no início do texto, se houver.
// Um pseudoatributo malformado devolve o deslocamento do problema.
std::expected<std::optional<RotuloDeclarado>, std::size_t> rotulo_declarado(std::string_view t) {
    // The space required after "<?xml" keeps an instruction such as <?xml-stylesheet ...?> from
    // being taken for the declaration.
    if (!t.starts_with("<?xml") || t.size() < 6 || !tem(t[5], ESPACO)) return std::nullopt;
    std::size_t fim = t.find("?>");
    if (fim == std::string_view::npos) return std::nullopt;  // o analisador acusa a marca aberta
    std::size_t i = 5;
    // One pseudo-attribute per turn. In <?xml version="1.0" encoding="UTF-8"?> the first turn
    // reads version, finds its closing quote at 18 and resumes at 19; the second returns the label
    // "UTF-8" with offset 30.
    while (true) {
        while (i < fim && tem(t[i], ESPACO)) ++i;
        if (i >= fim) return std::nullopt;
        std::size_t ini = i;
        while (i < fim && tem(t[i], NOME)) ++i;
        std::string_view nome = t.substr(ini, i - ini);
        while (i < fim && tem(t[i], ESPACO)) ++i;
        if (nome.empty() || i >= fim || t[i] != '=') return std::unexpected(ini);
        ++i;
        while (i < fim && tem(t[i], ESPACO)) ++i;
        if (i >= fim || (t[i] != '"' && t[i] != '\'')) return std::unexpected(i);
        char aspas = t[i++];
        std::size_t fecha = t.find(aspas, i);
        // A closing quote found beyond the "?>" belongs to later text, so it counts as missing.
        if (fecha == std::string_view::npos || fecha > fim) return std::unexpected(i);
        // Returns at the first encoding; whatever follows it in the declaration is not examined
        // here.
        if (nome == "encoding") return RotuloDeclarado{t.substr(i, fecha - i), i};
        i = fecha + 1;
    }
}

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new event. The empty return covers a value outside the enumeration.
std::string_view nome_evento(EventoXml evento) {
    switch (evento) {
        case EventoXml::Abertura: return "abertura";
        case EventoXml::Fechamento: return "fechamento";
        case EventoXml::Vazio: return "elemento vazio";
        case EventoXml::Texto: return "texto";
        case EventoXml::Cdata: return "CDATA";
        case EventoXml::Comentario: return "comentário";
        case EventoXml::Declaracao: return "declaração";
        case EventoXml::Instrucao: return "instrução de processamento";
        case EventoXml::Doctype: return "DOCTYPE";
        case EventoXml::Fim: return "fim";
    }
    return "";
}

LeitorXml::LeitorXml(std::string_view bytes) {
    preparar_codificacao(bytes);
}

// The order of bytes is settled first, because rotulo_declarado looks for "<?xml" in text that is
// already byte-oriented. In the plain UTF-8 case texto_ is a view of the caller's bytes, which
// must outlive the reader. A constructor has no result to return, so a problem found here is left
// in erro_ for the first read to report.
void LeitorXml::preparar_codificacao(std::string_view bytes) {
    bool com_bom = true;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        texto_ = bytes.substr(3);
    } else if (bytes.starts_with("\xFF\xFE")) {
        codificacao_ = CodificacaoXml::Utf16Le;
        convertido_ = utf16_para_utf8(bytes.substr(2), OrdemUtf16::LittleEndian);
    } else if (bytes.starts_with("\xFE\xFF")) {
        codificacao_ = CodificacaoXml::Utf16Be;
        convertido_ = utf16_para_utf8(bytes.substr(2), OrdemUtf16::BigEndian);
    } else {
        com_bom = false;
        texto_ = bytes;
    }
    // So far only the UTF-16 branches have changed codificacao_. Their text lives in convertido_,
    // which must stay untouched while texto_ and the slices taken from it are in use. From here
    // on, offsets count bytes of the converted text, not of the input.
    if (codificacao_ != CodificacaoXml::Utf8) {
        texto_ = convertido_;
        validar_utf8_ = false;
    }

    auto rotulo = rotulo_declarado(texto_);
    if (!rotulo) {
        erro_ = erro_em(rotulo.error(), "declaração XML malformada");
        return;
    }
    // With no label the text stays as it is: UTF-8, or what the byte order mark announced.
    if (!*rotulo) return;
    auto [valor, onde] = **rotulo;
    bool utf8 = algum_sem_caixa(valor, {"utf-8", "utf8"});
    bool utf16 = algum_sem_caixa(valor, {"utf-16", "utf-16le", "utf-16be"});
    bool latino = algum_sem_caixa(valor, {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1",
                                          "latin-1", "windows-1252", "cp1252", "us-ascii", "ascii"});
    // This check comes before the one for the mark, so an unknown label is refused even in a text
    // that has a byte order mark.
    if (!utf8 && !utf16 && !latino) {
        erro_ = erro_em(onde, "codificação desconhecida: " + mostrar(valor));
        return;
    }
    if (com_bom) return;  // a marca de ordem de bytes prevalece sobre o rótulo
    // The label was found by reading "<?xml" as consecutive single bytes, which UTF-16 text would
    // not allow, so the declaration contradicts the text that carries it.
    if (utf16) {
        erro_ = erro_em(onde, "codificação " + std::string(valor) +
                                  " declarada sem marca de ordem de bytes");
        return;
    }
    // ISO-8859-1 and ASCII labels are read as Windows-1252 too; it agrees with ISO-8859-1 except
    // for bytes 0x80 to 0x9F. The conversion reads texto_ while it still points at the input, and
    // only then is texto_ moved to the result.
    if (latino) {
        codificacao_ = CodificacaoXml::Windows1252;
        convertido_ = windows_1252_para_utf8(texto_);
        texto_ = convertido_;
        validar_utf8_ = false;
    }
}

// Builds the error without storing it, so const methods can use it. Line and column are counted
// from the start of texto_ on each call, a cost paid only on failure.
ErroXml LeitorXml::erro_em(std::size_t deslocamento, std::string problema) const {
    if (deslocamento > texto_.size()) deslocamento = texto_.size();
    std::size_t linha = 1, coluna = 1;
    for (std::size_t i = 0; i < deslocamento; ++i) {
        char c = texto_[i];
        if (c == '\n') {
            ++linha;
            coluna = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++coluna;
        }
    }
    problema += " (linha " + std::to_string(linha) + ", coluna " + std::to_string(coluna) + ")";
    return ErroXml{std::move(problema), deslocamento};
}

// Unlike erro_em alone, this keeps the error in erro_, which stops further reading by
// proximo_completo.
std::expected<EventoXml, ErroXml> LeitorXml::falhar(std::size_t deslocamento, std::string problema) {
    erro_ = erro_em(deslocamento, std::move(problema));
    return std::unexpected(*erro_);
}

// Tudo o que o caminho rápido de proximo() não trata: fim, marcas com atributos, vazios,
// instruções, comentários, CDATA, DOCTYPE e todo erro.
std::expected<EventoXml, ErroXml> LeitorXml::proximo_completo() {
    if (erro_) return std::unexpected(*erro_);
    // Cleared before each event so that one without a name, content or attributes does not show
    // those of the previous event.
    nome_ = {};
    conteudo_ = {};
    atributos_ = {};
    texto_simples_ = false;
    inicio_evento_ = pos_;
    const std::size_t n = texto_.size();
    // Fim means only that the input ran out; pilha_ is not consulted here and may still hold open
    // elements.
    if (pos_ >= n) return EventoXml::Fim;
    if (texto_[pos_] != '<') return ler_texto();
    return ler_marca();
}

std::expected<EventoXml, ErroXml> LeitorXml::ler_marca() {
    // Guarantees a byte after '<', which the switch below and ler_abertura read without another
    // bounds check.
    if (pos_ + 1 >= texto_.size()) return falhar(pos_, "marcação não terminada");
    switch (texto_[pos_ + 1]) {
        case '/': return ler_fechamento();
        case '?': return ler_instrucao();
        case '!': return ler_exclamacao();
        default: return ler_abertura();
    }
}

// Finds the end of the tag without parsing its attributes. In <a b="1"/> the name ends at i = 2
// and '>' is at j = 9; the byte before it is '/', so atributos_ becomes the 6 bytes from 2 to 7,
// pos_ becomes 10 and the event is Vazio.
std::expected<EventoXml, ErroXml> LeitorXml::ler_abertura() {
    const std::size_t n = texto_.size();
    std::size_t i = pos_ + 1;
    if (!tem(texto_[i], NOME_INICIO)) return falhar(i, "nome de elemento inválido depois de '<'");
    while (i < n && tem(texto_[i], NOME)) ++i;
    // O nome fica numa variável local: reler o membro recém-gravado custa caro no laço quente.
    const std::string_view nome = texto_.substr(pos_ + 1, i - pos_ - 1);
    nome_ = nome;
    if (i < n && !tem(texto_[i], ESPACO) && texto_[i] != '/' && texto_[i] != '>')
        return falhar(i, "caractere inesperado no nome do elemento <" + mostrar(nome) + ">");

    // Fim da marca: o primeiro '>' fora de aspas.
    std::size_t j = i;
    while (true) {
        while (j < n && !tem(texto_[j], PARA_MARCA)) ++j;
        if (j >= n) return falhar(pos_, "marca <" + mostrar(nome) + "> não terminada");
        char c = texto_[j];
        if (c == '>') break;
        if (c == '<') return falhar(j, "'<' dentro da marca <" + mostrar(nome) + ">");
        // What is left after '>' and '<' is a quote, single or double. Jumping to the next one of
        // the same kind lets a value contain '>' or '/', as in <a b="x>y">.
        const void* fecha = std::memchr(texto_.data() + j + 1, c, n - j - 1);
        if (!fecha) return falhar(j, "valor de atributo sem aspas de fechamento na marca <" +
                                         mostrar(nome) + ">");
        j = static_cast<std::size_t>(static_cast<const char*>(fecha) - texto_.data()) + 1;
    }
    // In <a> both i and j stand on '>', so j > i keeps the test from looking back into the name.
    bool vazio = j > i && texto_[j - 1] == '/';
    // The leading space stays in the slice: AtributosXml::proximo demands one before each
    // attribute.
    atributos_ = texto_.substr(i, (vazio ? j - 1 : j) - i);
    pos_ = j + 1;
    // An empty element never enters pilha_ and yields no Fechamento, so code that tracks depth
    // must treat Vazio as complete in itself.
    if (vazio) return EventoXml::Vazio;
    pilha_.push_back(nome);
    return EventoXml::Abertura;
}

std::expected<EventoXml, ErroXml> LeitorXml::ler_fechamento() {
    const std::size_t n = texto_.size();
    // O fechamento do elemento aberto logo seguido de '>' já saiu pelo caminho rápido de
    // proximo(); aqui chegam os demais: espaço antes do '>', outro nome, marca malformada.
    const std::size_t ini = pos_ + 2;
    std::size_t i = ini;
    while (i < n && tem(texto_[i], NOME)) ++i;
    nome_ = texto_.substr(ini, i - ini);
    while (i < n && tem(texto_[i], ESPACO)) ++i;
    if (i >= n) return falhar(pos_, "marca de fechamento </" + mostrar(nome_) + "> não terminada");
    // The emptiness test has to come before nome_[0] is read.
    if (texto_[i] != '>' || nome_.empty() || !tem(nome_[0], NOME_INICIO))
        return falhar(pos_, "marca de fechamento malformada");
    if (pilha_.empty())
        return falhar(pos_, "marca de fechamento </" + mostrar(nome_) + "> sem elemento aberto");
    // Names are compared as written, prefix and letter case included, and only with the innermost
    // open element; pilha_ is left unchanged on a mismatch.
    if (pilha_.back() != nome_)
        return falhar(pos_, "marca de fechamento </" + mostrar(nome_) + "> não corresponde a <" +
                                mostrar(pilha_.back()) + ">");
    pilha_.pop_back();
    pos_ = i + 1;
    return EventoXml::Fechamento;
}

std::expected<EventoXml, ErroXml> LeitorXml::ler_instrucao() {
    // The search starts after "<?", so the '?' of the opening cannot also serve in the closing:
    // "<?>" is not a complete instruction.
    std::size_t fim = texto_.find("?>", pos_ + 2);
    if (fim == std::string_view::npos) return falhar(pos_, "instrução de processamento não terminada");
    std::size_t i = pos_ + 2;
    if (i >= fim || !tem(texto_[i], NOME_INICIO))
        return falhar(i, "instrução de processamento sem alvo");
    while (i < fim && tem(texto_[i], NOME)) ++i;
    std::string_view alvo = texto_.substr(pos_ + 2, i - pos_ - 2);
    if (i < fim && !tem(texto_[i], ESPACO))
        return falhar(i, "caractere inesperado no alvo da instrução de processamento");
    // The content keeps the space that separates it from the target.
    conteudo_ = texto_.substr(i, fim - i);
    pos_ = fim + 2;
    // For a declaration nome_ stays empty; the target is recorded only for other instructions.
    if (alvo == "xml") return EventoXml::Declaracao;
    nome_ = alvo;
    return EventoXml::Instrucao;
}

std::expected<EventoXml, ErroXml> LeitorXml::ler_exclamacao() {
    std::string_view resto = texto_.substr(pos_);
    if (resto.starts_with("<!--")) {
        // Starting at pos_ + 4 keeps the opening dashes from being counted as part of the closing,
        // as in "<!-->".
        std::size_t fim = texto_.find("-->", pos_ + 4);
        if (fim == std::string_view::npos) return falhar(pos_, "comentário não terminado");
        conteudo_ = texto_.substr(pos_ + 4, fim - pos_ - 4);
        pos_ = fim + 3;
        return EventoXml::Comentario;
    }
    if (resto.starts_with("<![CDATA[")) {
        // The first "]]>" ends the section, and the content is kept raw: an '&' in it is plain
        // text, which is why juntar_dados_de_caractere copies it without decoding.
        std::size_t fim = texto_.find("]]>", pos_ + 9);
        if (fim == std::string_view::npos) return falhar(pos_, "seção CDATA não terminada");
        conteudo_ = texto_.substr(pos_ + 9, fim - pos_ - 9);
        pos_ = fim + 3;
        return EventoXml::Cdata;
    }
    if (resto.starts_with("<!DOCTYPE")) return ler_doctype();
    return falhar(pos_, "marcação desconhecida depois de '<!'");
}

// O DOCTYPE é pulado inteiro: aspas, o subconjunto interno entre colchetes e, dentro dele,
// comentários e instruções (que podem conter '>' e ']').
std::expected<EventoXml, ErroXml> LeitorXml::ler_doctype() {
    const std::size_t n = texto_.size();
    std::size_t i = pos_ + 9;
    // Depth of square brackets; a '>' ends the DOCTYPE only at zero. In <!DOCTYPE a [<!ENTITY b
    // "]>">]> the quoted "]>" is jumped over, the '>' of the ENTITY is ignored at depth 1, and the
    // last ']' returns to 0 just before the closing '>'. The entity is not recorded, so a later
    // &b; is refused as unknown.
    std::size_t colchetes = 0;
    while (i < n) {
        char c = texto_[i];
        if (c == '"' || c == '\'') {
            std::size_t fecha = texto_.find(c, i + 1);
            if (fecha == std::string_view::npos) break;
            i = fecha + 1;
            continue;
        }
        if (colchetes > 0 && c == '<') {
            std::string_view resto = texto_.substr(i);
            // An empty termino means some other declaration, which is then scanned byte by byte
            // like the rest of the subset.
            std::string_view termino = resto.starts_with("<!--") ? "-->" : resto.starts_with("<?") ? "?>" : "";
            if (!termino.empty()) {
                std::size_t fecha = texto_.find(termino, i + 2);
                if (fecha == std::string_view::npos) break;
                i = fecha + termino.size();
                continue;
            }
        }
        if (c == '[') ++colchetes;
        else if (c == ']' && colchetes > 0) --colchetes;
        else if (c == '>' && colchetes == 0) {
            conteudo_ = texto_.substr(pos_ + 9, i - pos_ - 9);
            pos_ = i + 1;
            return EventoXml::Doctype;
        }
        ++i;
    }
    return falhar(pos_, "DOCTYPE não terminado");
}

// Call it right after an Abertura: it consumes up to and including the matching closing tag. After
// a Vazio the top of pilha_ is the parent, and the rest of the parent would be consumed instead.
// Texts are passed over without being decoded or validated.
std::expected<void, ErroXml> LeitorXml::pular_elemento() { return consumir<false>({}); }

// Same movement as pular_elemento, but the texts on the way are checked, except inside elements
// named sem_verificar, which are skipped whole.
std::expected<void, ErroXml> LeitorXml::consumir_elemento(std::string_view sem_verificar) {
    return consumir<true>(sem_verificar);
}

// O laço de proximo() sem entregar eventos: os caminhos rápidos dele (texto, abertura sem
// atributos, fechamento do elemento aberto) repetidos aqui sem gravar o evento corrente, e o
// resto por proximo_completo(), que verifica tudo como sempre.
template <bool verificar_textos>
std::expected<void, ErroXml> LeitorXml::consumir(std::string_view sem_verificar) {
    // The element open on entry counts in nivel, so the loop ends once it is popped. Entering at
    // depth 3, a child raises the depth to 4 and its closing returns it to 3; only the element's
    // own closing brings 2 and stops.
    const std::size_t nivel = pilha_.size();
    if (nivel == 0) return {};
    if (erro_) return std::unexpected(*erro_);
    const std::string_view consumido = pilha_.back();
    const std::size_t n = texto_.size();
    const char* const d = texto_.data();
    // A posição fica numa variável local (pos_ é acertado antes de cada chamada e na saída):
    // a posição do próximo passo depende da do anterior, e passar pela memória a cada marca
    // alongaria essa cadeia.
    std::size_t p = pos_;
    while (pilha_.size() >= nivel) {
        if (p < n && d[p] != '<') {
            if constexpr (verificar_textos) {
                bool simples;
                const std::size_t fim = fim_do_texto(p, simples);
                if (!simples) {
                    // A null destination makes this a pure check. The error is returned without
                    // going into erro_, and pos_ is left at the start of the faulty text.
                    if (auto v = decodificar_em(texto_.substr(p, fim - p), nullptr, false); !v) {
                        pos_ = p;
                        return v;
                    }
                }
                p = fim;
            } else {
                // Só o próximo '<' importa: o memchr da biblioteca escolhe, na execução, os
                // blocos mais largos que a CPU tem (o base64 da assinatura tem quilobytes).
                const void* menor = std::memchr(d + p, '<', n - p);
                p = menor ? static_cast<std::size_t>(static_cast<const char*>(menor) - d) : n;
            }
            continue;
        }
        if (p + 1 < n) {
            if (d[p + 1] == '/') {
                const std::string_view aberto = pilha_.back();
                const std::size_t fim = p + 2 + aberto.size();
                // With "b" open and p = 10, a "</b>" has its '>' at 13 and reading resumes at 14.
                // Any difference, such as a space before '>' or another name, falls through to
                // proximo_completo, which accepts it or builds the error.
                if (fim < n && d[fim] == '>' && iguais_no_texto(d + p + 2, aberto, d + n)) {
                    pilha_.pop_back();
                    p = fim + 1;
                    continue;
                }
            } else if (tem(d[p + 1], NOME_INICIO)) {
                std::size_t i = p + 2;
                i = fim_do_nome(i);
                // Only a '>' right after the name qualifies; attributes and "/>" go to
                // proximo_completo.
                if (i < n && d[i] == '>') {
                    const std::string_view nome(d + p + 1, i - p - 1);
                    pilha_.push_back(nome);
                    p = i + 1;
                    if constexpr (verificar_textos) {
                        // The name is already in pilha_ and pos_ is past the tag, which is the
                        // state the nested call needs to stop at this element's own closing. An
                        // empty sem_verificar matches nothing, since a name has at least one byte.
                        if (nome == sem_verificar) {
                            pos_ = p;
                            if (auto s = consumir<false>({}); !s) return s;
                            p = pos_;
                        }
                    }
                    continue;
                }
            }
        }
        // proximo_completo starts from pos_, so the local position has to be written back first.
        pos_ = p;
        auto evento = proximo_completo();
        if (!evento) return std::unexpected(evento.error());
        if (*evento == EventoXml::Fim) {
            // The checking form returns success at the end of input, with the unclosed elements
            // still in pilha_; the skipping form turns the same situation into a stored error.
            if constexpr (verificar_textos) return {};
            erro_ = erro_em(pos_, "fim da entrada dentro de <" + mostrar(consumido) + ">");
            return std::unexpected(*erro_);
        }
        if constexpr (verificar_textos) {
            // The fast path above catches the name only in a tag without attributes; one with
            // attributes, such as an xmlns, arrives here. Vazio needs nothing, as it has no
            // content.
            if (*evento == EventoXml::Abertura && nome_ == sem_verificar) {
                if (auto s = consumir<false>({}); !s) return s;
            }
        }
        p = pos_;
    }
    pos_ = p;
    return {};
}

// Takes the event just read and gathers the whole run of character data after it:
// a<![CDATA[b&]]><!-- x -->c yields "ab&c". The returned view points into destino and lasts only
// while destino is unchanged.
std::expected<std::string_view, ErroXml> LeitorXml::juntar_dados_de_caractere(EventoXml evento, std::string& destino) {
    destino.clear();
    const std::size_t n = texto_.size();
    while (true) {
        if (evento == EventoXml::Texto) {
            if (auto d = decodificar_em(conteudo_, &destino, texto_simples_); !d) return std::unexpected(std::move(d.error()));
        } else if (evento == EventoXml::Cdata) {
            // Sem entidades a desfazer, mas os bytes ainda precisam ser UTF-8 válido.
            if (validar_utf8_) {
                const std::size_t ruim = primeiro_utf8_invalido(conteudo_);
                if (ruim != std::string_view::npos) {
                    // conteudo_ is a slice of texto_, so the pointer difference gives its offset
                    // in the text.
                    const auto base = static_cast<std::size_t>(conteudo_.data() - texto_.data());
                    return std::unexpected(erro_em(base + ruim, "sequência UTF-8 inválida"));
                }
            }
            destino.append(conteudo_);
        }
        // O que vem a seguir ainda é dado de caractere (texto, CDATA) ou se pula entre eles
        // (comentário, instrução)? Marca de elemento, DOCTYPE e o fim encerram.
        if (pos_ >= n) break;
        const std::string_view resto = texto_.substr(pos_);
        // Looks ahead without consuming, so the tag that ends the run is still there for the
        // caller's next read.
        if (resto[0] == '<' && !resto.starts_with("<!--") && !resto.starts_with("<![CDATA[") && !resto.starts_with("<?"))
            break;
        auto proximo_evento = proximo();
        if (!proximo_evento) return std::unexpected(std::move(proximo_evento.error()));
        evento = *proximo_evento;
    }
    return std::string_view(destino);
}

// cru must be a slice of texto_, because error positions come from the distance between the two
// pointers. On failure destino may already hold the part decoded before the problem.
std::expected<void, ErroXml> LeitorXml::decodificar(std::string_view cru, std::string& destino) const {
    destino.clear();
    return decodificar_em(cru, &destino);
}

// Sem destino só confere: nada é copiado.
std::expected<void, ErroXml> LeitorXml::decodificar_em(std::string_view cru, std::string* destino,
                                                     bool talvez_simples) const {
    // Caminho comum: texto curto em ASCII sem referências, nada a validar nem desfazer.
    if (talvez_simples && cru.size() <= 64) {
        bool simples = true;
        // Runs through all the bytes with no early exit, which keeps the loop free of branches on
        // the data; a single byte of the PARA_TEXTO class sends the text down the full path.
        for (char c : cru) simples &= !tem(c, PARA_TEXTO);
        if (simples) {
            if (destino) destino->append(cru);
            return {};
        }
    }
    const std::size_t base = static_cast<std::size_t>(cru.data() - texto_.data());
    if (validar_utf8_) {
        // The whole slice is validated before any reference is examined, so invalid UTF-8 is
        // reported even when a bad reference comes earlier.
        std::size_t ruim = primeiro_utf8_invalido(cru);
        if (ruim != std::string_view::npos) return std::unexpected(erro_em(base + ruim, "sequência UTF-8 inválida"));
    }
    const std::size_t n = cru.size();
    std::size_t i = 0;
    while (i < n) {
        const void* amp = std::memchr(cru.data() + i, '&', n - i);
        if (!amp) {
            if (destino) destino->append(cru.data() + i, n - i);
            break;
        }
        std::size_t k = static_cast<std::size_t>(static_cast<const char*>(amp) - cru.data());
        if (destino) destino->append(cru.data() + i, k - i);
        std::size_t j = k + 1;
        if (j < n && cru[j] == '#') ++j;
        while (j < n && tem(cru[j], NOME)) ++j;
        // A loose '&', as in "a & b", stops at the space and ends here, since no ';' follows
        // directly.
        if (j >= n || cru[j] != ';') return std::unexpected(erro_em(base + k, "referência não terminada"));
        std::string_view ref = cru.substr(k + 1, j - k - 1);
        char32_t c;
        if (ref.starts_with('#')) {
            // Only a lowercase x marks hexadecimal: &#x41; gives 4 * 16 + 1 = 65, the letter A,
            // while in &#X41; the X is taken for a digit and refused.
            bool hexa = ref.size() > 1 && ref[1] == 'x';
            std::string_view digitos = ref.substr(hexa ? 2 : 1);
            char32_t valor = 0;
            bool ok = !digitos.empty();
            for (char d : digitos) {
                unsigned v;
                if (d >= '0' && d <= '9') v = static_cast<unsigned>(d - '0');
                else if (hexa && d >= 'a' && d <= 'f') v = static_cast<unsigned>(d - 'a' + 10);
                else if (hexa && d >= 'A' && d <= 'F') v = static_cast<unsigned>(d - 'A' + 10);
                else { ok = false; break; }
                valor = valor * (hexa ? 16 : 10) + v;
                // Without the cap, &#4294967361; would wrap around 32 bits to 65 and pass as A.
                // Capped, the next multiplication by 16 still fits.
                if (valor > 0x10FFFF) valor = 0x110000;  // satura: continua inválido
            }
            if (!ok) return std::unexpected(erro_em(base + k, "referência de caractere malformada &" + mostrar(ref) + ";"));
            if (!caractere_xml(valor))
                return std::unexpected(erro_em(base + k, "referência a caractere inválido &" + mostrar(ref) + ";"));
            c = valor;
        } else if (ref == "lt") c = '<';
        else if (ref == "gt") c = '>';
        else if (ref == "amp") c = '&';
        else if (ref == "apos") c = '\'';
        else if (ref == "quot") c = '"';
        else return std::unexpected(erro_em(base + k, "entidade desconhecida &" + mostrar(ref) + ";"));
        if (destino) anexar_utf8(*destino, c);
        // Resumes after the ';' and never rereads what was produced, so &amp;lt; becomes the text
        // "&lt;" and not "<".
        i = j + 1;
    }
    return {};
}

// Parses one attribute per call, so a malformed one is reported only when reached. The value is
// returned raw, between its quotes, with references still undecoded. On error pos_ does not move,
// and another call meets the same problem.
std::expected<std::optional<AtributoXml>, ErroXml> AtributosXml::proximo() {
    const std::string_view t = trecho_;
    const std::size_t n = t.size();
    const std::size_t base = static_cast<std::size_t>(t.data() - leitor_->texto_.data());
    auto erro = [&](std::size_t onde, std::string problema) {
        return std::unexpected(leitor_->erro_em(base + onde, std::move(problema)));
    };

    // Lê o atributo que começa depois de `i`; devolve o fim dele.
    struct Lido {
        AtributoXml atributo;
        // inicio is the first byte of the name, used to place errors; fim is just after the
        // closing quote, where the next reading starts.
        std::size_t inicio, fim;
    };
    auto ler = [&](std::size_t i) -> std::expected<std::optional<Lido>, ErroXml> {
        std::size_t antes = i;
        while (i < n && tem(t[i], ESPACO)) ++i;
        if (i >= n) return std::nullopt;
        // Reading restarts right at the previous closing quote, so a="1"b="2" is caught here, with
        // no space consumed.
        if (i == antes) return erro(i, "falta espaço antes do atributo");
        std::size_t ini = i;
        if (!tem(t[i], NOME_INICIO)) return erro(i, "nome de atributo inválido");
        while (i < n && tem(t[i], NOME)) ++i;
        std::string_view nome = t.substr(ini, i - ini);
        while (i < n && tem(t[i], ESPACO)) ++i;
        if (i >= n || t[i] != '=') return erro(ini, "atributo " + mostrar(nome) + " sem valor");
        ++i;
        while (i < n && tem(t[i], ESPACO)) ++i;
        if (i >= n || (t[i] != '"' && t[i] != '\''))
            return erro(ini, "valor do atributo " + mostrar(nome) + " sem aspas");
        char aspas = t[i++];
        std::size_t fecha = t.find(aspas, i);
        if (fecha == std::string_view::npos)
            return erro(ini, "valor do atributo " + mostrar(nome) + " sem aspas de fechamento");
        return Lido{{nome, t.substr(i, fecha - i)}, ini, fecha + 1};
    };

    auto lido = ler(pos_);
    if (!lido) return std::unexpected(lido.error());
    if (!*lido) {
        // Leaves the position at the end, so further calls also report no more attributes.
        pos_ = n;
        return std::nullopt;
    }
    // Nome repetido: com poucos atributos, relê os anteriores; passando disso, um conjunto.
    const std::string_view nome = (*lido)->atributo.nome;
    const auto repetido = [&] { return erro((*lido)->inicio, "atributo " + mostrar(nome) + " repetido"); };
    constexpr std::size_t poucos = 16;
    // The first 15 attributes are compared by rereading, without filling vistos_. The 16th, with
    // lidos_ at 15, also inserts the 15 before it and then itself, so from the 17th on the set is
    // complete and one insertion both tests and records the name.
    if (lidos_ < poucos) {
        for (std::size_t i = 0; i < pos_;) {
            auto anterior = ler(i);
            if (!anterior || !*anterior) break;
            if ((*anterior)->atributo.nome == nome) return repetido();
            if (lidos_ + 1 == poucos) vistos_.insert((*anterior)->atributo.nome);
            i = (*anterior)->fim;
        }
        if (lidos_ + 1 == poucos) vistos_.insert(nome);
    } else if (!vistos_.insert(nome).second) {
        return repetido();
    }
    // Both advance only once the attribute is accepted; the rereading above relies on everything
    // before pos_ having already passed.
    ++lidos_;
    pos_ = (*lido)->fim;
    return (*lido)->atributo;
}

}  // namespace conferix
