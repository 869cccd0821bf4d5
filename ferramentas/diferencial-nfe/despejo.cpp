// Despejo para a comparação entre duas versões do leitor de NF-e (ferramentas/diferencial-nfe).
// Lê caminhos da entrada padrão, um por linha, e imprime uma linha por entrada: o caminho e um
// resumo de 64 bits de tudo o que os leitores devolvem dela (ler_nfe, ler_evento,
// ler_inutilizacao e os eventos crus do LeitorXml, também consumindo e pulando elementos).
//
//     despejo [--completo] [--mutar=N --mutantes=M --passo=P] [--gravar=PASTA] < lista
//
// --completo troca o resumo pelo texto inteiro. --mutar=N gera, de cada N-ésimo arquivo, os
// prefixos de P em P bytes e M mutantes (bytes trocados, trechos inseridos, bytes apagados),
// sempre os mesmos para a mesma lista; --gravar=PASTA grava os mutantes lá em vez de resumi-los.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "nfe/leitor_xml.hpp"
#include "nfe/ler_evento.hpp"
#include "nfe/ler_inutilizacao.hpp"
#include "nfe/ler_nfe.hpp"

using namespace conferix;

namespace {

// Turns what the readers return for each input into one line that can be compared across builds.
// Every value becomes a field of a single text, in a fixed order, so two builds agree on an input
// when their lines match. The input goes first through the invoice reader, then the event and
// inutilização readers, then three separate passes over the raw XML events, and the text is hashed
// or printed whole. With mutation on, selected files are instead expanded into truncated and
// altered copies, which follow the same path or are written to disk. Adding, removing or
// reordering a field changes every digest, so both sides of a comparison need the same dump code.
struct Saida {
    std::string s;
    void operator()(std::string_view v) {
        s.append(v);
        // The terminator is written even for an empty field, so "ab" then "c" gives ab|c| while
        // "a" then "bc" gives a|bc|.
        s.push_back('|');
    }
    void n(std::uint64_t v) { (*this)(std::to_string(v)); }
};

// The sign flag is dumped apart from the text, so a disagreement between texto() and negativo()
// shows: -12.50 gives -12.50N, an absent value gives a lone dash.
void dec(Saida& o, const std::optional<Decimal>& d) { o(d ? d->texto() + (d->negativo() ? "N" : "") : "-"); }
// Keeps the raw text next to the parsed number, so a text that fails to parse still leaves its
// content in the dump, followed by a dash.
void vd(Saida& o, const ValorDecimal& v) {
    o(v.texto.vista());
    dec(o, v.valor);
}
void ovd(Saida& o, const std::optional<ValorDecimal>& v) {
    if (v) vd(o, *v);
    else o("-");
}
// The marker for an absent string differs from an empty field, which is what a present but empty
// string gives.
void os_(Saida& o, const std::optional<std::string>& v) { o(v ? *v : "<->"); }
void doc(Saida& o, const Documento& d) {
    o.n(static_cast<int>(d.tipo));
    o(d.valor);
}
template <class T>
void oi(Saida& o, const std::optional<T>& v) {
    if (v) o.n(*v);
    else o("-");
}

void despejar_nfe(Saida& o, std::string_view bytes) {
    // A rejected input is compared too: both forms of the error go into the dump, so a changed
    // message counts as a difference.
    auto r = ler_nfe(bytes);
    if (!r) {
        o("ERRO");
        o(r.error().depuracao());
        o(r.error().mensagem());
        return;
    }
    const NFe& f = *r;
    o(f.chave.como_str());
    const auto& i = f.ide;
    o.n(i.c_uf); o(i.nat_op); o.n(i.modelo); o.n(i.serie); o.n(i.numero); o(i.dh_emi); o.n(i.tp_nf);
    o.n(i.id_dest); o.n(i.tp_emis); o.n(i.ambiente.codigo()); o.n(i.fin_nfe); o(i.data_emissao());
    doc(o, f.emitente.documento); os_(o, f.emitente.uf); oi(o, f.emitente.crt); o(f.emitente.nome);
    if (f.destinatario) {
        o("D");
        if (f.destinatario->documento) doc(o, *f.destinatario->documento);
        else o("-");
        os_(o, f.destinatario->uf);
        o(f.destinatario->nome);
    } else {
        o("semD");
    }
    // The count comes before the items, so the fields that follow can be attributed to the right
    // item in the full text.
    o.n(f.itens.size());
    for (const Item& it : f.itens) {
        o.n(it.n_item); o(it.c_prod.vista()); o(it.x_prod.vista()); o(it.ncm.vista()); o(it.cfop.vista());
        vd(o, it.v_prod);
        if (it.icms) {
            o.n(static_cast<int>(it.icms->tipo));
            o(it.icms->codigo.vista());
        } else {
            o("-");
        }
        if (it.ibscbs) {
            o(it.ibscbs->cst.vista());
            o(it.ibscbs->c_class_trib.vista());
        } else {
            o("-");
        }
        oi(o, it.orig);
        // Iterates over pointers, so the optionals are not copied; the order of this list is part
        // of the digest.
        for (auto* d : {&it.p_icms, &it.v_bc, &it.v_icms, &it.v_icms_st, &it.v_fcp_st, &it.v_ipi, &it.v_frete,
                        &it.v_seg, &it.v_desc, &it.v_outro})
            dec(o, *d);
    }
    const auto& t = f.totais;
    vd(o, t.v_prod); vd(o, t.v_nf); vd(o, t.v_icms);
    if (t.ibscbs) {
        vd(o, t.ibscbs->v_bc_ibscbs);
        ovd(o, t.ibscbs->v_ibs);
        ovd(o, t.ibscbs->v_cbs);
    } else {
        o("-");
    }
    ovd(o, t.v_nf_tot); ovd(o, t.v_bc); ovd(o, t.v_st); ovd(o, t.v_ipi);
    if (f.protocolo) {
        o(f.protocolo->chave.como_str());
        o.n(f.protocolo->status.codigo());
        o(f.protocolo->dh_recbto);
        os_(o, f.protocolo->n_prot);
    } else {
        o("semP");
    }
    o.n(f.valores_invalidos.size());
    for (const auto& v : f.valores_invalidos) {
        o(v.caminho);
        o(v.texto);
    }
}

void despejar_outros(Saida& o, std::string_view bytes) {
    // Unlike the invoice, a failure here leaves just a marker, without its cause.
    if (auto ev = ler_evento(bytes)) {
        o("EV"); o(ev->chave.como_str()); o.n(ev->tipo); oi(o, ev->c_stat);
    } else {
        o("semEV");
    }
    if (auto in = ler_inutilizacao(bytes)) {
        o("IN"); doc(o, in->emitente); o.n(in->modelo); o.n(in->serie); o.n(in->inicio); o.n(in->fim);
        o.n(in->ano); oi(o, in->c_stat);
    } else {
        o("semIN");
    }
}

// Os eventos crus. Modo 0: todos, com os dados de caractere (ou só a verificação, um texto sim,
// outro não); 1: consumir_elemento em cada abertura de profundidade 3; 2: pular_elemento nas de
// profundidade 4.
void despejar_eventos(Saida& o, std::string_view bytes, int modo) {
    LeitorXml l(bytes);
    std::string buf;
    o.n(static_cast<int>(l.codificacao()));
    // The ceiling ends the pass even if the reader never reaches Fim or an error; the fields
    // gathered so far stay in the dump.
    for (int passos = 0; passos < 200000; ++passos) {
        auto e = l.proximo();
        if (!e) {
            o("E"); o(e.error().descricao); o.n(e.error().deslocamento);
            return;
        }
        o.n(static_cast<int>(*e)); o.n(l.deslocamento()); o.n(l.profundidade()); o(l.nome());
        if (*e == EventoXml::Fim) return;
        if (*e == EventoXml::Abertura || *e == EventoXml::Vazio) {
            auto at = l.atributos();
            while (true) {
                auto a = at.proximo();
                if (!a) {
                    o("AE"); o(a.error().descricao);
                    // Leaves just the attribute loop; the event loop goes on, so the reader's
                    // behaviour after a bad attribute is recorded too.
                    break;
                }
                // A successful result holding nothing marks the end of the attributes.
                if (!*a) break;
                o((*a)->nome); o((*a)->valor);
                auto d = l.decodificar((*a)->valor, buf);
                o(d ? std::string_view(buf) : std::string_view(d.error().descricao));
            }
            if (*e == EventoXml::Abertura && modo == 1 && l.profundidade() == 3) {
                auto c = l.consumir_elemento("Signature");
                // A failure does not end the pass: the depth and the next events are still dumped,
                // showing the state the reader was left in.
                if (!c) { o("CE"); o(c.error().descricao); } else { o("C"); }
                o.n(l.profundidade());
            }
            if (*e == EventoXml::Abertura && modo == 2 && l.profundidade() == 4) {
                auto c = l.pular_elemento();
                if (!c) { o("PE"); o(c.error().descricao); } else { o("P"); }
                o.n(l.profundidade());
            }
        } else if (*e == EventoXml::Texto || *e == EventoXml::Cdata) {
            // The parity is that of the event's position, not of the texts: a text arriving as
            // event 3 is only verified, one arriving as event 4 goes through dados_de_caractere.
            if (modo == 0 && (passos & 1)) {
                // CDATA has no verification on this path, so it takes an empty success and its raw
                // content is dumped.
                auto v = *e == EventoXml::Texto ? l.verificar_conteudo() : std::expected<void, ErroXml>{};
                o(v ? l.conteudo() : std::string_view(v.error().descricao));
            } else {
                auto d = l.dados_de_caractere(*e, buf);
                o(d ? *d : std::string_view(d.error().descricao));
            }
        } else {
            o(l.conteudo());
        }
    }
}

std::uint64_t resumo(std::string_view s) {  // FNV-1a
    std::uint64_t h = 1469598103934665603ull;
    // Going through unsigned char makes byte 0xFF enter as 255; a signed char would be
    // sign-extended and flip the upper bits of h as well.
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

bool completo = false;
// Empty means that mutants are dumped; mutar() is where a folder set here takes effect.
std::string gravar;

void despejar(const std::string& rotulo, std::string_view bytes) {
    Saida o;
    despejar_nfe(o, bytes);
    o("##");
    despejar_outros(o, bytes);
    // Each mode builds its own reader and starts again from the first byte.
    for (int m = 0; m < 3; ++m) {
        o("##");
        despejar_eventos(o, bytes, m);
    }
    if (completo) std::cout << rotulo << '\t' << o.s << '\n';
    else std::printf("%s %016llx\n", rotulo.c_str(), static_cast<unsigned long long>(resumo(o.s)));
}

// Inserted with strlen, so a piece containing a NUL byte would be cut short there.
const char* const trechos[] = {
    "<![CDATA[x]]>", "<![CDATA[<>&]]>", "<![CDATA[", "<!--c-->", "<!--", "<?pi x?>", "&amp;", "&#65;",
    "&#x1F600;", "&#0;", "&bogus;", "&", "&#xD800;", "&lt", "\xFF", "\xC3\xA9", "\xC3", "\xE0\x80\x80",
    "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF", " ", "\t\n", "\r\n", "<a>", "</a>", "<x/>", "<x a='1'/>",
    "<det nItem=\"9\">", "</det>", "<Signature>", "</Signature>", "\xE2\x80\x83", "\xC2\xA0", "\xEF\xBB\xBF",
    ">", "<", "/", "\"", "'", "=", " a=\"b\"", " a=\"b\" a=\"c\"", "<!DOCTYPE x>", "]]>", "\x01",
    "<prod>", "</prod>", "<ICMS>", "</ICMS>", "<vProd>1.00</vProd>", "-", "+", ".", "1e5",
    "00000000000000000000000000000001",
};
const char bytes_ruins[] = "<>/&;\"'= \n\r\t\xFF\xC3\x80\xED\x00a0.-!?[]:_Z\x7F\xE2\xA0";

// Emits the prefixes first, then the mutants, each made by one edit on a fresh copy of d. Prefixes
// draw nothing from the generator, so changing passo renumbers the mutants without altering them.
void mutar(const std::string& nome, const std::string& d, std::uint64_t semente, int quantos, int passo) {
    // Each draw depends on the ones before it: adding or removing a call to g() changes the later
    // mutants of the file.
    std::mt19937_64 g(semente);
    // Includes n itself, the position just past the end, which is valid for an insertion.
    auto pos = [&](std::size_t n) { return static_cast<std::size_t>(g() % (n + 1)); };
    std::vector<std::size_t> textos;  // começos de texto
    // In <a>12</a> the first '>' is at 2 and a digit follows, so 3 is stored. Writing i + 1 <
    // size, not i < size - 1, avoids wrapping around on an empty file.
    for (std::size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == '>' && d[i + 1] != '<') textos.push_back(i + 1);
    const std::size_t a0 = d.find("<Signature"), a1 = d.find("</Signature>");
    int k = 0;
    auto emitir = [&](const std::string& m) {
        if (!gravar.empty()) {
            // Static, so numbering continues across input files and one file's mutants do not
            // overwrite another's.
            static std::uint64_t seq = 0;
            // The temporary stream closes at the end of the statement. It does not create the
            // folder, which must already exist.
            std::ofstream(gravar + "/m" + std::to_string(seq++) + ".xml", std::ios::binary) << m;
            ++k;
            return;
        }
        despejar(nome + "#" + std::to_string(k++), m);
    };
    // With 10 bytes and a step of 4, this emits prefixes of 0, 4 and 8 bytes; the whole file is
    // not among them.
    if (passo > 0)
        for (std::size_t t = 0; t < d.size(); t += static_cast<std::size_t>(passo)) emitir(d.substr(0, t));
    for (int q = 0; q < quantos; ++q) {
        std::string m = d;
        // Of the seven kinds, 0 and 4 aim at the start of a text (4 shifts it by 0 to 3 bytes), 1
        // at the signature, and the rest anywhere.
        const int tipo = static_cast<int>(g() % 7);
        std::size_t p;
        if (tipo == 0 || tipo == 4) p = textos.empty() ? pos(d.size()) : textos[g() % textos.size()] + (tipo == 4 ? g() % 4 : 0);
        else if (tipo == 1 && a0 != std::string::npos && a1 != std::string::npos) p = a0 + g() % (a1 + 12 - a0);
        else p = pos(d.size());
        // The shift of kind 4 can pass the end, where insert and erase would throw
        // std::out_of_range.
        if (p > m.size()) p = m.size();
        switch (g() % 4) {
            case 0:
                if (p < m.size()) m[p] = bytes_ruins[g() % (sizeof(bytes_ruins) - 1)];
                break;
            case 1: {
                const char* t = trechos[g() % std::size(trechos)];
                m.insert(p, t, std::strlen(t));
                break;
            }
            case 2: m.erase(p, 1 + g() % 3); break;
            case 3:
                if (p < m.size()) m[p] = static_cast<char>(m[p] ^ (1 << (g() % 8)));
                break;
        }
        emitir(m);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Zero turns each one off; with --mutar alone there are neither prefixes nor mutants, so
    // nothing is emitted.
    int mutar_cada = 0, mutantes = 0, passo = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--completo") completo = true;
        else if (a.starts_with("--mutar=")) mutar_cada = std::stoi(a.substr(8));
        else if (a.starts_with("--mutantes=")) mutantes = std::stoi(a.substr(11));
        else if (a.starts_with("--passo=")) passo = std::stoi(a.substr(8));
        else if (a.starts_with("--gravar=")) gravar = a.substr(9);
        else {
            std::cerr << "opção desconhecida: " << a << "\n";
            return 2;
        }
    }
    std::string caminho;
    std::uint64_t indice = 0;
    while (std::getline(std::cin, caminho)) {
        std::ifstream f(caminho, std::ios::binary);
        const std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (mutar_cada == 0) despejar(caminho, d);
        else if (indice % static_cast<std::uint64_t>(mutar_cada) == 0) mutar(caminho, d, indice * 7919 + 17, mutantes, passo);
        ++indice;
    }
}
