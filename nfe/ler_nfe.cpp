#include "nfe/ler_nfe.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/texto.hpp"
#include "core/visitante.hpp"
#include "nfe/leitor_xml.hpp"

namespace conferix {

namespace {

// Texto aparado; o caso comum (pontas ASCII visíveis) dispensa olhar os espaços Unicode.
std::string_view aparado(std::string_view s) {
    // Bytes from 0x80 up fail this test whether char is signed (they are negative, so not above '
    // ') or unsigned (they are above 0x7F). Text with such a byte at either end therefore goes to
    // aparar, as does an empty one.
    auto visivel = [](char c) { return c > ' ' && c < 0x7F; };
    if (!s.empty() && visivel(s.front()) && visivel(s.back())) return s;
    return aparar(s);
}

// Campos reconhecidos pelo texto do elemento.
enum class Campo : std::uint8_t {
    // Each value names a destination, not an element name: vProd becomes ItemVProd or TotVProd
    // depending on its parent. A new field needs a value here, a rule in regras_texto and a case
    // in aplicar.
    CUf, NatOp, Mod, Serie, NNf, DhEmi, TpNf, IdDest, TpEmis, TpAmb, FinNfe,
    EmitCnpj, EmitCpf, EmitXNome, Crt, EmitUf,
    DestCnpj, DestCpf, DestIdEstrangeiro, DestXNome, DestUf,
    ItemCProd, ItemXProd, ItemNcm, ItemCfop, ItemVProd, ItemIcmsCst, ItemIcmsCsosn, ItemIbsCbsCst, ItemCClassTrib,
    ItemOrig, ItemPIcms, ItemVBc, ItemVIcms, ItemVIcmsSt, ItemVFcpSt, ItemVIpi, ItemVFrete, ItemVSeg, ItemVDesc,
    ItemVOutro,
    TotVBc, TotVSt, TotVIpi,
    TotVProd, TotVNf, TotVIcms, TotVIbs, TotVCbs, TotVNfTot, TotVBcIbsCbs,
    ProtChNfe, ProtCStat, ProtDhRecbto, ProtNProt,
};

// Um campo é reconhecido pelo nome do elemento, do pai e, onde preciso, do avô; vazio aceita
// qualquer nome. A primeira regra que casa vale.
struct RegraTexto {
    // Also the key of the compile-time index, so it must be shorter than maior_nome.
    std::string_view elemento;
    // When true, the rule matches only while a det is open. aplicar relies on this to use the
    // current item without testing it.
    bool exige_item;
    std::string_view pai;
    // Used without pai when the group in between has a varying name: ICMS00/CST and ICMS10/CST
    // both match through the grandparent ICMS.
    std::string_view avo;
    Campo campo;
};

// The position of a rule is its bit number in the index, so the table can hold at most 64 rules.
// Order matters only between rules that can match the same element, parent and grandparent.
constexpr std::array regras_texto = {
    RegraTexto{"cUF", false, "ide", "", Campo::CUf},
    RegraTexto{"natOp", false, "ide", "", Campo::NatOp},
    RegraTexto{"mod", false, "ide", "", Campo::Mod},
    RegraTexto{"serie", false, "ide", "", Campo::Serie},
    RegraTexto{"nNF", false, "ide", "", Campo::NNf},
    RegraTexto{"dhEmi", false, "ide", "", Campo::DhEmi},
    RegraTexto{"tpNF", false, "ide", "", Campo::TpNf},
    RegraTexto{"idDest", false, "ide", "", Campo::IdDest},
    RegraTexto{"tpEmis", false, "ide", "", Campo::TpEmis},
    RegraTexto{"tpAmb", false, "ide", "", Campo::TpAmb},
    RegraTexto{"finNFe", false, "ide", "", Campo::FinNfe},
    RegraTexto{"CNPJ", false, "emit", "", Campo::EmitCnpj},
    RegraTexto{"CPF", false, "emit", "", Campo::EmitCpf},
    RegraTexto{"xNome", false, "emit", "", Campo::EmitXNome},
    RegraTexto{"CRT", false, "emit", "", Campo::Crt},
    RegraTexto{"UF", false, "enderEmit", "", Campo::EmitUf},
    RegraTexto{"CNPJ", false, "dest", "", Campo::DestCnpj},
    RegraTexto{"CPF", false, "dest", "", Campo::DestCpf},
    RegraTexto{"idEstrangeiro", false, "dest", "", Campo::DestIdEstrangeiro},
    RegraTexto{"xNome", false, "dest", "", Campo::DestXNome},
    RegraTexto{"UF", false, "enderDest", "", Campo::DestUf},
    RegraTexto{"cProd", true, "prod", "", Campo::ItemCProd},
    RegraTexto{"xProd", true, "prod", "", Campo::ItemXProd},
    RegraTexto{"NCM", true, "prod", "", Campo::ItemNcm},
    RegraTexto{"CFOP", true, "prod", "", Campo::ItemCfop},
    RegraTexto{"vProd", true, "prod", "", Campo::ItemVProd},
    // O código fica dentro do grupo da situação (ICMS00, ICMSSN101...), filho de ICMS.
    RegraTexto{"CST", true, "", "ICMS", Campo::ItemIcmsCst},
    RegraTexto{"CSOSN", true, "", "ICMS", Campo::ItemIcmsCsosn},
    RegraTexto{"CST", true, "IBSCBS", "", Campo::ItemIbsCbsCst},
    RegraTexto{"cClassTrib", true, "IBSCBS", "", Campo::ItemCClassTrib},
    // Os valores do grupo da situação do ICMS (ICMS00, ICMS10...), filho de ICMS, e do IPITrib.
    RegraTexto{"orig", true, "", "ICMS", Campo::ItemOrig},
    RegraTexto{"pICMS", true, "", "ICMS", Campo::ItemPIcms},
    RegraTexto{"vBC", true, "", "ICMS", Campo::ItemVBc},
    RegraTexto{"vICMS", true, "", "ICMS", Campo::ItemVIcms},
    RegraTexto{"vICMSST", true, "", "ICMS", Campo::ItemVIcmsSt},
    RegraTexto{"vFCPST", true, "", "ICMS", Campo::ItemVFcpSt},
    RegraTexto{"vIPI", true, "IPITrib", "", Campo::ItemVIpi},
    RegraTexto{"vFrete", true, "prod", "", Campo::ItemVFrete},
    RegraTexto{"vSeg", true, "prod", "", Campo::ItemVSeg},
    RegraTexto{"vDesc", true, "prod", "", Campo::ItemVDesc},
    RegraTexto{"vOutro", true, "prod", "", Campo::ItemVOutro},
    RegraTexto{"vBC", false, "ICMSTot", "", Campo::TotVBc},
    RegraTexto{"vST", false, "ICMSTot", "", Campo::TotVSt},
    RegraTexto{"vIPI", false, "ICMSTot", "", Campo::TotVIpi},
    RegraTexto{"vProd", false, "ICMSTot", "", Campo::TotVProd},
    RegraTexto{"vNF", false, "ICMSTot", "", Campo::TotVNf},
    RegraTexto{"vICMS", false, "ICMSTot", "", Campo::TotVIcms},
    RegraTexto{"vIBS", false, "gIBS", "", Campo::TotVIbs},
    // O item também tem gCBS/vCBS (det/imposto/IBSCBS/gIBSCBS/gCBS): só o do grupo de totais vale.
    RegraTexto{"vCBS", false, "gCBS", "IBSCBSTot", Campo::TotVCbs},
    RegraTexto{"vNFTot", false, "total", "", Campo::TotVNfTot},
    RegraTexto{"vBCIBSCBS", false, "IBSCBSTot", "", Campo::TotVBcIbsCbs},
    RegraTexto{"chNFe", false, "infProt", "", Campo::ProtChNfe},
    RegraTexto{"cStat", false, "infProt", "", Campo::ProtCStat},
    RegraTexto{"dhRecbto", false, "infProt", "", Campo::ProtDhRecbto},
    RegraTexto{"nProt", false, "infProt", "", Campo::ProtNProt},
};

// Grupos em que nada é lido: o leitor os consome verificando marcas e textos, sem olhar
// regra por regra. Nenhuma regra de texto nem de abertura mora dentro deles; o que viesse lá
// dentro com um nome conhecido não é lido.
constexpr std::array grupos_nao_lidos = {
    // infNFe
    std::string_view("transp"), std::string_view("cobr"), std::string_view("pag"), std::string_view("infAdic"),
    std::string_view("infRespTec"), std::string_view("autXML"), std::string_view("retirada"),
    std::string_view("entrega"), std::string_view("exporta"), std::string_view("compra"), std::string_view("cana"),
    std::string_view("infIntermed"),
    // det/imposto e det/prod
    std::string_view("PIS"), std::string_view("PISST"), std::string_view("COFINS"), std::string_view("COFINSST"),
    std::string_view("II"), std::string_view("ISSQN"), std::string_view("ICMSUFDest"), std::string_view("IPINT"),
    std::string_view("impostoDevol"), std::string_view("gIBSCBS"), std::string_view("gIBSCBSMono"),
    std::string_view("DI"), std::string_view("detExport"), std::string_view("rastro"),
    // total
    std::string_view("gIBSUF"), std::string_view("gIBSMun"), std::string_view("ISSQNtot"), std::string_view("retTrib"),
};
// A assinatura pode repetir nomes reconhecidos; nada dela é lido, e os textos dela nem se
// verificam.
constexpr std::string_view assinatura = "Signature";

// Os elementos com regra de abertura (regras_de_abertura).
constexpr std::array aberturas_com_regra = {std::string_view("det"), std::string_view("dest"),
                                            std::string_view("infNFe"), std::string_view("protNFe"),
                                            std::string_view("IBSCBSTot")};

// Cada nome que as regras e as listas acima citam ganha um número; 0 é todo nome fora delas.
// Cada abertura é identificada uma vez, e daí em diante as regras comparam números: o texto
// de um elemento sem regra sai com uma comparação, e pai e avô não se releem byte a byte.
using IdNome = std::uint8_t;
constexpr IdNome nome_desconhecido = 0;
constexpr std::size_t maior_nome_conhecido = 16;

struct NomesConhecidos {
    std::array<std::string_view, 128> nomes{};  // nomes[0] fica vazio
    std::size_t quantos = 1;

    constexpr IdNome id(std::string_view nome) const {
        for (std::size_t i = 1; i < quantos; ++i)
            if (nomes[i] == nome) return static_cast<IdNome>(i);
        return nome_desconhecido;
    }
    constexpr void incluir(std::string_view nome) {
        if (nome.empty() || id(nome) != nome_desconhecido) return;
        nomes[quantos++] = nome;
    }
};

constexpr NomesConhecidos nomes_conhecidos = [] {
    NomesConhecidos n;
    for (const RegraTexto& r : regras_texto) {
        n.incluir(r.elemento);
        n.incluir(r.pai);
        n.incluir(r.avo);
    }
    for (std::string_view g : grupos_nao_lidos) n.incluir(g);
    for (std::string_view a : aberturas_com_regra) n.incluir(a);
    n.incluir(assinatura);
    return n;
}();

constexpr IdNome id_de(std::string_view nome) { return nomes_conhecidos.id(nome); }

// Oito bytes de um nome a partir de `de` como inteiro, em little-endian como a leitura da
// memória; os que passam do fim do nome, zero.
constexpr std::uint64_t palavra(std::string_view nome, std::size_t de) {
    std::uint64_t w = 0;
    for (std::size_t k = 0; k < 8 && de + k < nome.size(); ++k)
        w |= std::uint64_t{static_cast<unsigned char>(nome[de + k])} << (8 * k);
    return w;
}

// Espalhamento perfeito dos nomes conhecidos em 1024 vagas: (primeiros bytes + tamanho) vezes
// um multiplicador, os 10 bits altos. O multiplicador é procurado na compilação.
constexpr unsigned bits_do_espalhamento = 10;

struct TabelaDeNomes {
    std::uint64_t multiplicador = 0;
    std::array<IdNome, std::size_t{1} << bits_do_espalhamento> por_vaga{};
    std::array<std::uint64_t, 128> inicio{};  // os primeiros 8 bytes
    std::array<std::uint64_t, 128> final{};   // os últimos 8 bytes, nos nomes de mais de 8
    std::array<std::uint8_t, 128> tamanho{};  // 0 no desconhecido: nunca casa

    static constexpr std::size_t vaga(std::uint64_t w, std::size_t tamanho, std::uint64_t m) {
        return static_cast<std::size_t>(((w + tamanho) * m) >> (64 - bits_do_espalhamento));
    }
};

constexpr TabelaDeNomes tabela_de_nomes = [] {
    TabelaDeNomes t;
    std::uint64_t m = 0x9E3779B97F4A7C15u;
    for (int tentativa = 0; tentativa < 1000; ++tentativa, m = m * 6364136223846793005u + 1442695040888963407u) {
        std::array<IdNome, std::size_t{1} << bits_do_espalhamento> vagas{};
        bool colidiu = false;
        for (std::size_t i = 1; i < nomes_conhecidos.quantos && !colidiu; ++i) {
            const std::string_view nome = nomes_conhecidos.nomes[i];
            IdNome& v = vagas[TabelaDeNomes::vaga(palavra(nome, 0), nome.size(), m | 1)];
            colidiu = v != nome_desconhecido;
            v = static_cast<IdNome>(i);
        }
        if (colidiu) continue;
        t.multiplicador = m | 1;
        t.por_vaga = vagas;
        for (std::size_t i = 1; i < nomes_conhecidos.quantos; ++i) {
            const std::string_view nome = nomes_conhecidos.nomes[i];
            t.inicio[i] = palavra(nome, 0);
            t.final[i] = nome.size() > 8 ? palavra(nome, nome.size() - 8) : 0;
            t.tamanho[i] = static_cast<std::uint8_t>(nome.size());
        }
        return t;
    }
    return t;
}();
static_assert(tabela_de_nomes.multiplicador != 0, "nenhum multiplicador separa os nomes conhecidos");
static_assert([] {
    for (std::size_t i = 1; i < nomes_conhecidos.quantos; ++i)
        if (nomes_conhecidos.nomes[i].size() > maior_nome_conhecido) return false;
    return true;
}());

// Oito bytes a partir de `p`, os de depois de `fim` como zero.
CONFERIX_EXPANDIR std::uint64_t carregar(const char* p, const char* fim) {
    if constexpr (std::endian::native == std::endian::little) {
        if (p + 8 <= fim) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            return w;
        }
    }
    std::uint64_t w = 0;
    for (std::size_t k = 0; k < 8 && p + k < fim; ++k) w |= std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
    return w;
}

// Os bytes de um nome de n bytes entre os oito primeiros (até 16).
constexpr std::array<std::uint64_t, maior_nome_conhecido + 1> mascara_dos_primeiros = [] {
    std::array<std::uint64_t, maior_nome_conhecido + 1> m{};
    for (std::size_t n = 1; n <= maior_nome_conhecido; ++n) m[n] = n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
    return m;
}();

// O número do nome (uma vista dentro do texto que termina em `fim`).
CONFERIX_EXPANDIR IdNome identificar(std::string_view nome, const char* fim) {
    const std::size_t n = nome.size();
    if (n == 0 || n > maior_nome_conhecido) return nome_desconhecido;
    std::uint64_t w = carregar(nome.data(), fim);
    w &= mascara_dos_primeiros[n];
    const IdNome id = tabela_de_nomes.por_vaga[TabelaDeNomes::vaga(w, n, tabela_de_nomes.multiplicador)];
    if (tabela_de_nomes.tamanho[id] != n || tabela_de_nomes.inicio[id] != w) return nome_desconhecido;
    if (n > 8 && carregar(nome.data() + n - 8, fim) != tabela_de_nomes.final[id]) return nome_desconhecido;
    return id;
}

// Números usados no laço, fixados na compilação.
constexpr IdNome id_det = id_de("det"), id_dest = id_de("dest"), id_inf_nfe = id_de("infNFe"),
                 id_prot_nfe = id_de("protNFe"), id_ibscbs_tot = id_de("IBSCBSTot");

// O que uma abertura pede, pelo número do nome.
enum Papel : std::uint8_t { Nenhum = 0, Assinatura = 1, NaoLido = 2, ComRegra = 4 };

constexpr std::array<std::uint8_t, 128> papel_do_nome = [] {
    std::array<std::uint8_t, 128> p{};
    p[id_de(assinatura)] |= Assinatura;
    for (std::string_view g : grupos_nao_lidos) p[id_de(g)] |= NaoLido;
    for (std::string_view a : aberturas_com_regra) p[id_de(a)] |= ComRegra;
    return p;
}();

// As regras de texto de cada elemento, em ordem, com pai e avô como números.
constexpr IdNome qualquer_nome = 0xFF;

struct RegraPorId {
    IdNome pai, avo;
    bool exige_item;
    std::uint8_t indice;  // em regras_texto
};

struct RegrasPorNome {
    std::array<RegraPorId, regras_texto.size()> regras{};
    std::array<std::uint8_t, 128> primeira{};
    std::array<std::uint8_t, 128> quantas{};
};

constexpr RegrasPorNome regras_por_nome = [] {
    RegrasPorNome t;
    // Os números dos elementos primeiro: procurar um nome custa passos da avaliação na
    // compilação, e o clang para em um milhão deles.
    std::array<IdNome, regras_texto.size()> elementos{};
    for (std::size_t i = 0; i < regras_texto.size(); ++i) elementos[i] = id_de(regras_texto[i].elemento);
    std::size_t k = 0;
    for (std::size_t id = 1; id < nomes_conhecidos.quantos; ++id) {
        t.primeira[id] = static_cast<std::uint8_t>(k);
        for (std::size_t i = 0; i < regras_texto.size(); ++i) {
            const RegraTexto& r = regras_texto[i];
            if (elementos[i] != id) continue;
            t.regras[k++] = RegraPorId{r.pai.empty() ? qualquer_nome : id_de(r.pai),
                                       r.avo.empty() ? qualquer_nome : id_de(r.avo), r.exige_item,
                                       static_cast<std::uint8_t>(i)};
        }
        t.quantas[id] = static_cast<std::uint8_t>(k - t.primeira[id]);
    }
    return t;
}();

// A primeira regra que casa com o elemento, o pai e o avô (desconhecido ou ausente: 0).
CONFERIX_EXPANDIR const RegraTexto* regra_para(IdNome elemento, IdNome pai, IdNome avo, bool item_aberto) {
    const std::size_t primeira = regras_por_nome.primeira[elemento];
    const std::size_t fim = primeira + regras_por_nome.quantas[elemento];
    for (std::size_t k = primeira; k < fim; ++k) {
        const RegraPorId& r = regras_por_nome.regras[k];
        if (r.exige_item && !item_aberto) continue;
        if (r.pai != qualquer_nome && r.pai != pai) continue;
        if (r.avo != qualquer_nome && r.avo != avo) continue;
        return &regras_texto[r.indice];
    }
    return nullptr;
}
// "+" opcional e ao menos um dígito ASCII, dentro da largura; nada de "-".
template <class T>
std::optional<T> inteiro(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > std::numeric_limits<T>::max()) return std::nullopt;
    }
    return static_cast<T>(v);
}

// The item between the opening and the closing of its det. Everything is optional because the
// elements arrive one by one; fechar_item decides what was required.
struct ItemEmLeitura {
    // Stays 0 when nItem is absent or is not a number that fits 16 bits.
    std::uint16_t n_item = 0;
    std::optional<TextoCurto> c_prod, ncm, cfop;
    TextoCurto x_prod;  // vazio quando não veio
    // Kept as a ValorDecimal, so an unreadable text still counts as present when the item closes.
    std::optional<ValorDecimal> v_prod;
    // CST and CSOSN share this slot, so the last one read stays.
    std::optional<GrupoIcms> icms;
    std::optional<TextoCurto> ibscbs_cst, c_class_trib;
    std::optional<std::uint8_t> orig;
    // Only the parsed number is kept. Here an unreadable text looks like an absent field, and its
    // trace is the entry in Estado::invalidos.
    std::optional<Decimal> p_icms, v_bc, v_icms, v_icms_st, v_fcp_st, v_ipi, v_frete, v_seg, v_desc, v_outro;
};

// Estado de uma leitura: uma vaga opcional para cada campo do documento.
struct Estado {
    // Set by the first element. If it is still false at the end of the input, the document had no
    // element at all.
    bool raiz_verificada = false;
    // The viu_ flags record that a group was present even if none of its fields could be read:
    // dest then yields a recipient without data, while the other two groups make some of their own
    // fields required.
    bool viu_dest = false;
    bool viu_ibscbs_tot = false;
    bool viu_prot = false;

    // Comes from the Id attribute of infNFe. The protocol's key is held apart as text in ch_nfe
    // and the two are compared in finalizar, so either group may come first.
    std::optional<Chave> chave;
    std::optional<std::uint8_t> c_uf, modelo, tp_nf, id_dest, tp_emis, tp_amb, fin_nfe, crt;
    std::optional<std::uint16_t> serie, c_stat;
    std::optional<std::uint32_t> numero;
    std::optional<std::string> nat_op, dh_emi, emit_uf, dest_uf, ch_nfe, dh_recbto, n_prot;
    std::string emit_nome, dest_nome;  // xNome: só a planilha o mostra, e ausente fica vazio
    std::optional<Documento> emit_doc, dest_doc;
    std::optional<ValorDecimal> v_prod, v_nf, v_icms, v_ibs, v_cbs, v_nf_tot, v_bc_ibscbs, v_bc, v_st, v_ipi;

    // Holds a value exactly while an item is being read, and that is what enables the rules with
    // exige_item.
    std::optional<ItemEmLeitura> item;
    // Os itens crescem aqui e o vetor passa inteiro ao documento, com a folga da reserva: a
    // NF-e lida vive pouco (a auditoria guarda dela só um resumo), e copiá-los para um vetor
    // do tamanho exato custaria uma alocação e uma cópia de cada item por nota.
    // Sem thread_local: no Windows (MinGW) o destrutor dele no fim de uma thread de análise
    // corrompe o heap.
    std::vector<Item> itens;
    // Decimal texts that could not be parsed, in document order. They travel with the NFe instead
    // of making the reading fail.
    std::vector<ValorInvalido> invalidos;
};

// Returns std::unexpected rather than a full result, so the same helper serves functions whose
// success types differ.
std::unexpected<ErroNfe> falha(auto tipo) { return std::unexpected(ErroNfe{std::move(tipo)}); }

// The callers here pass string literals. The path is only for the message; nothing looks it up in
// the document.
std::unexpected<ErroNfe> ausente(std::string_view caminho) {
    return falha(erro_nfe::CampoObrigatorioAusente{caminho});
}

// Does not fail on a bad number: it notes the path and the original text in invalidos and returns
// the value without a number. A total filled this way passes the presence tests in finalizar.
ValorDecimal decimal(std::string_view texto, std::string_view caminho, Estado& e) {
    ValorDecimal v = ValorDecimal::ler(texto);
    if (!v.valor) e.invalidos.push_back(ValorInvalido{caminho, std::string(texto)});
    return v;
}

// O mesmo, quando do valor só fica o número (os do item): sem guardar o texto.
std::optional<Decimal> numero(std::string_view texto, std::string_view caminho, Estado& e) {
    std::optional<Decimal> v = Decimal::ler(aparado(texto));
    if (!v) e.invalidos.push_back(ValorInvalido{caminho, std::string(texto)});
    return v;
}

void aplicar(Campo campo, std::string_view t, Estado& e) {
    auto texto = [&] { return std::string(t); };
    ItemEmLeitura* it = e.item ? &*e.item : nullptr;  // presente sempre que a regra exige item
    switch (campo) {
        case Campo::CUf: e.c_uf = inteiro<std::uint8_t>(t); break;
        case Campo::NatOp: e.nat_op = texto(); break;
        case Campo::Mod: e.modelo = inteiro<std::uint8_t>(t); break;
        case Campo::Serie: e.serie = inteiro<std::uint16_t>(t); break;
        case Campo::NNf: e.numero = inteiro<std::uint32_t>(t); break;
        case Campo::DhEmi: e.dh_emi = texto(); break;
        case Campo::TpNf: e.tp_nf = inteiro<std::uint8_t>(t); break;
        case Campo::IdDest: e.id_dest = inteiro<std::uint8_t>(t); break;
        case Campo::TpEmis: e.tp_emis = inteiro<std::uint8_t>(t); break;
        case Campo::TpAmb: e.tp_amb = inteiro<std::uint8_t>(t); break;
        case Campo::FinNfe: e.fin_nfe = inteiro<std::uint8_t>(t); break;
        case Campo::EmitCnpj: e.emit_doc = Documento{Documento::Tipo::Cnpj, texto()}; break;
        case Campo::EmitCpf: e.emit_doc = Documento{Documento::Tipo::Cpf, texto()}; break;
        case Campo::EmitXNome: e.emit_nome = t; break;
        case Campo::Crt: e.crt = inteiro<std::uint8_t>(t); break;
        case Campo::EmitUf: e.emit_uf = texto(); break;
        case Campo::DestCnpj: e.dest_doc = Documento{Documento::Tipo::Cnpj, texto()}; break;
        case Campo::DestCpf: e.dest_doc = Documento{Documento::Tipo::Cpf, texto()}; break;
        case Campo::DestIdEstrangeiro: e.dest_doc = Documento{Documento::Tipo::IdEstrangeiro, texto()}; break;
        case Campo::DestXNome: e.dest_nome = t; break;
        case Campo::DestUf: e.dest_uf = texto(); break;
        case Campo::ItemCProd: it->c_prod.emplace(t); break;
        case Campo::ItemXProd: it->x_prod = t; break;
        case Campo::ItemNcm: it->ncm.emplace(t); break;
        case Campo::ItemCfop: it->cfop.emplace(t); break;
        case Campo::ItemVProd: it->v_prod = decimal(t, "det/prod/vProd", e); break;
        case Campo::ItemIcmsCst: it->icms = GrupoIcms{GrupoIcms::Tipo::Cst, TextoCurto(t)}; break;
        case Campo::ItemIcmsCsosn: it->icms = GrupoIcms{GrupoIcms::Tipo::Csosn, TextoCurto(t)}; break;
        case Campo::ItemIbsCbsCst: it->ibscbs_cst.emplace(t); break;
        case Campo::ItemCClassTrib: it->c_class_trib.emplace(t); break;
        case Campo::ItemOrig: it->orig = inteiro<std::uint8_t>(t); break;
        case Campo::ItemPIcms: it->p_icms = numero(t, "det/imposto/ICMS/pICMS", e); break;
        case Campo::ItemVBc: it->v_bc = numero(t, "det/imposto/ICMS/vBC", e); break;
        case Campo::ItemVIcms: it->v_icms = numero(t, "det/imposto/ICMS/vICMS", e); break;
        case Campo::ItemVIcmsSt: it->v_icms_st = numero(t, "det/imposto/ICMS/vICMSST", e); break;
        case Campo::ItemVFcpSt: it->v_fcp_st = numero(t, "det/imposto/ICMS/vFCPST", e); break;
        case Campo::ItemVIpi: it->v_ipi = numero(t, "det/imposto/IPI/vIPI", e); break;
        case Campo::ItemVFrete: it->v_frete = numero(t, "det/prod/vFrete", e); break;
        case Campo::ItemVSeg: it->v_seg = numero(t, "det/prod/vSeg", e); break;
        case Campo::ItemVDesc: it->v_desc = numero(t, "det/prod/vDesc", e); break;
        case Campo::ItemVOutro: it->v_outro = numero(t, "det/prod/vOutro", e); break;
        case Campo::TotVBc: e.v_bc = decimal(t, "total/ICMSTot/vBC", e); break;
        case Campo::TotVSt: e.v_st = decimal(t, "total/ICMSTot/vST", e); break;
        case Campo::TotVIpi: e.v_ipi = decimal(t, "total/ICMSTot/vIPI", e); break;
        case Campo::TotVProd: e.v_prod = decimal(t, "total/ICMSTot/vProd", e); break;
        case Campo::TotVNf: e.v_nf = decimal(t, "total/ICMSTot/vNF", e); break;
        case Campo::TotVIcms: e.v_icms = decimal(t, "total/ICMSTot/vICMS", e); break;
        case Campo::TotVIbs: e.v_ibs = decimal(t, "total/IBSCBSTot/gIBS/vIBS", e); break;
        case Campo::TotVCbs: e.v_cbs = decimal(t, "total/IBSCBSTot/gCBS/vCBS", e); break;
        case Campo::TotVNfTot: e.v_nf_tot = decimal(t, "total/vNFTot", e); break;
        case Campo::TotVBcIbsCbs: e.v_bc_ibscbs = decimal(t, "total/IBSCBSTot/vBCIBSCBS", e); break;
        case Campo::ProtChNfe: e.ch_nfe = texto(); break;
        case Campo::ProtCStat: e.c_stat = inteiro<std::uint16_t>(t); break;
        case Campo::ProtDhRecbto: e.dh_recbto = texto(); break;
        case Campo::ProtNProt: e.n_prot = texto(); break;
    }
}

// Valor cru do atributo `nome`, parando nele: o que vem depois não é examinado.
std::expected<std::optional<std::string_view>, ErroNfe> procurar_atributo(const LeitorXml& leitor,
                                                                          std::string_view nome) {
    // There are three outcomes: an error when an attribute up to the wanted one is malformed or
    // repeated, an empty optional when the list ends without it, or the raw value. Entities are
    // still in that value, so the caller has to decode it.
    AtributosXml atributos = leitor.atributos();
    while (true) {
        auto a = atributos.proximo();
        if (!a) return falha(erro_nfe::Atributo{std::move(a.error().descricao)});
        if (!*a) return std::nullopt;
        if ((*a)->nome == nome) return (*a)->valor;
    }
}

std::expected<void, ErroNfe> regras_de_abertura(const LeitorXml& leitor, IdNome id, Estado& e, std::string& buffer) {
    if (id == id_det) {
        auto valor = procurar_atributo(leitor, "nItem");
        if (!valor) return std::unexpected(std::move(valor.error()));
        e.item.emplace();
        if (*valor) {
            if (auto d = leitor.decodificar(**valor, buffer); !d)
                return falha(erro_nfe::Xml{std::move(d.error().descricao)});
            e.item->n_item = inteiro<std::uint16_t>(aparado(buffer)).value_or(0);
        }
    } else if (id == id_dest) {
        e.viu_dest = true;
    } else if (id == id_inf_nfe) {
        auto valor = procurar_atributo(leitor, "Id");
        if (!valor) return std::unexpected(std::move(valor.error()));
        if (*valor) {
            if (auto d = leitor.decodificar(**valor, buffer); !d)
                return falha(erro_nfe::Xml{std::move(d.error().descricao)});
            auto chave = Chave::de_atributo_id(buffer);
            if (!chave) return falha(erro_nfe::ChaveInvalida{chave.error()});
            e.chave = *chave;
        }
    } else if (id == id_prot_nfe) {
        e.viu_prot = true;
    } else if (id == id_ibscbs_tot) {
        e.viu_ibscbs_tot = true;
    }
    return {};
}

// Needs e.item to hold a value, which ler_nfe tests before calling. Validates the item, moves its
// texts into the final Item and closes it.
std::expected<void, ErroNfe> fechar_item(Estado& e) {
    ItemEmLeitura& it = *e.item;
    // Both or neither. Tested before the required fields, so an item with several problems reports
    // this one first.
    if (it.ibscbs_cst.has_value() != it.c_class_trib.has_value())
        return ausente("det/imposto/IBSCBS (CST e cClassTrib devem vir juntos)");
    if (!it.c_prod) return ausente("det/prod/cProd");
    if (!it.ncm) return ausente("det/prod/NCM");
    if (!it.cfop) return ausente("det/prod/CFOP");
    if (!it.v_prod) return ausente("det/prod/vProd");
    std::optional<GrupoIbsCbs> ibscbs;
    // Testing one of the two is enough, because the check above has established that the other is
    // there too.
    if (it.ibscbs_cst) ibscbs = GrupoIbsCbs{std::move(*it.ibscbs_cst), std::move(*it.c_class_trib)};
    e.itens.push_back(Item{
        .n_item = it.n_item,
        .c_prod = std::move(*it.c_prod),
        .x_prod = std::move(it.x_prod),
        .ncm = std::move(*it.ncm),
        .cfop = std::move(*it.cfop),
        .v_prod = std::move(*it.v_prod),
        .icms = std::move(it.icms),
        .ibscbs = std::move(ibscbs),
        .orig = it.orig,
        .p_icms = it.p_icms,
        .v_bc = it.v_bc,
        .v_icms = it.v_icms,
        .v_icms_st = it.v_icms_st,
        .v_fcp_st = it.v_fcp_st,
        .v_ipi = it.v_ipi,
        .v_frete = it.v_frete,
        .v_seg = it.v_seg,
        .v_desc = it.v_desc,
        .v_outro = it.v_outro,
    });
    // Turns off the rules that require an item until the next det, so a vBC that comes later under
    // ICMSTot is read as a total.
    e.item.reset();
    return {};
}

std::expected<NFe, ErroNfe> finalizar(Estado& e) {
    if (!e.chave) return ausente("infNFe/@Id");
    if (!e.c_uf) return ausente("ide/cUF");
    if (!e.nat_op) return ausente("ide/natOp");
    if (!e.modelo) return ausente("ide/mod");
    if (!e.serie) return ausente("ide/serie");
    if (!e.numero) return ausente("ide/nNF");
    if (!e.dh_emi) return ausente("ide/dhEmi");
    if (!e.tp_nf) return ausente("ide/tpNF");
    if (!e.id_dest) return ausente("ide/idDest");
    if (!e.tp_emis) return ausente("ide/tpEmis");
    if (!e.tp_amb) return ausente("ide/tpAmb");
    if (!e.fin_nfe) return ausente("ide/finNFe");
    if (!e.emit_doc) return ausente("emit/CNPJ|CPF");

    std::optional<Destinatario> destinatario;
    if (e.viu_dest) destinatario = Destinatario{std::move(e.dest_doc), std::move(e.dest_uf), std::move(e.dest_nome)};

    if (e.itens.empty()) return ausente("det");
    if (!e.v_prod) return ausente("total/ICMSTot/vProd");
    if (!e.v_nf) return ausente("total/ICMSTot/vNF");
    if (!e.v_icms) return ausente("total/ICMSTot/vICMS");

    std::optional<TotaisIbsCbs> totais_ibscbs;
    if (e.viu_ibscbs_tot) {
        if (!e.v_bc_ibscbs) return ausente("total/IBSCBSTot/vBCIBSCBS");
        totais_ibscbs = TotaisIbsCbs{std::move(*e.v_bc_ibscbs), std::move(e.v_ibs), std::move(e.v_cbs)};
    }

    std::optional<Protocolo> protocolo;
    if (e.viu_prot) {
        if (!e.ch_nfe) return ausente("infProt/chNFe");
        auto chave = Chave::de_texto(*e.ch_nfe);
        if (!chave) return falha(erro_nfe::ChaveInvalida{chave.error()});
        if (*chave != *e.chave)
            return falha(erro_nfe::ChaveInconsistente{std::string(e.chave->como_str()),
                                                      std::string(chave->como_str())});
        if (!e.c_stat) return ausente("infProt/cStat");
        if (!e.dh_recbto) return ausente("infProt/dhRecbto");
        protocolo = Protocolo{*chave, StatusProtocolo::de_codigo(*e.c_stat), std::move(*e.dh_recbto),
                              std::move(e.n_prot)};
    }

    return NFe{
        .chave = *e.chave,
        .ide =
            Identificacao{
                .c_uf = *e.c_uf,
                .nat_op = std::move(*e.nat_op),
                .modelo = *e.modelo,
                .serie = *e.serie,
                .numero = *e.numero,
                .dh_emi = std::move(*e.dh_emi),
                .tp_nf = *e.tp_nf,
                .id_dest = *e.id_dest,
                .tp_emis = *e.tp_emis,
                .ambiente = Ambiente::de_codigo(*e.tp_amb),
                .fin_nfe = *e.fin_nfe,
            },
        .emitente = Emitente{std::move(*e.emit_doc), std::move(e.emit_uf), e.crt, std::move(e.emit_nome)},
        .destinatario = std::move(destinatario),
        .itens = std::move(e.itens),
        .totais =
            Totais{
                .v_prod = std::move(*e.v_prod),
                .v_nf = std::move(*e.v_nf),
                .v_icms = std::move(*e.v_icms),
                .ibscbs = std::move(totais_ibscbs),
                .v_nf_tot = std::move(e.v_nf_tot),
                .v_bc = std::move(e.v_bc),
                .v_st = std::move(e.v_st),
                .v_ipi = std::move(e.v_ipi),
            },
        .protocolo = std::move(protocolo),
        .valores_invalidos = std::move(e.invalidos),
    };
}

// O dado de caractere do elemento, aparado, no campo da regra; vazio não muda nada.
CONFERIX_EXPANDIR void aplicar_aparado(const RegraTexto& r, std::string_view dados, Estado& e) {
    const std::string_view texto = aparado(dados);
    if (!texto.empty()) aplicar(r.campo, texto, e);
}

// O valor é todo o dado de caractere do elemento a partir do texto ou CDATA corrente: um
// comentário no meio não esconde o que vem antes dele.
CONFERIX_EXPANDIR std::expected<void, ErroNfe> ler_valor(LeitorXml& leitor, EventoXml evento, const RegraTexto& r,
                                                         Estado& e, std::string& buffer) {
    auto d = leitor.dados_de_caractere(evento, buffer);
    if (!d) return falha(erro_nfe::Xml{std::move(d.error().descricao)});
    aplicar_aparado(r, *d, e);
    return {};
}

// The comparison uses the raw name, so a root written with a namespace prefix is not accepted.
bool raiz_aceita(std::string_view nome) { return nome == "nfeProc" || nome == "procNFe" || nome == "NFe"; }

// A regra do texto corrente, pelos números do elemento aberto, do pai e do avô; nenhuma fora
// da raiz.
CONFERIX_EXPANDIR const RegraTexto* regra_por_profundidade(std::size_t n, const std::vector<IdNome>& ids,
                                                          const Estado& e) {
    if (n == 0) return nullptr;
    const IdNome elemento = ids[n - 1];
    if (regras_por_nome.quantas[elemento] == 0) return nullptr;
    return regra_para(elemento, n >= 2 ? ids[n - 2] : nome_desconhecido, n >= 3 ? ids[n - 3] : nome_desconhecido,
                      e.item.has_value());
}

CONFERIX_EXPANDIR const RegraTexto* regra_do_texto(const LeitorXml& leitor, const std::vector<IdNome>& ids,
                                                  const Estado& e) {
    return regra_por_profundidade(leitor.profundidade(), ids, e);
}

// Os eventos que o laço de ler_nfe não precisa ver: aberturas sem papel (só o número do nome
// é guardado), textos sem regra (só verificados) e fechamentos que não são o do item.
struct FiltroNfe {
    Estado& e;
    std::vector<IdNome>& ids;
    const char* fim;
    const RegraTexto* entregue = nullptr;  // a regra do texto que acabou de sair, já achada
    int aberto = -1;                       // o número do nome da abertura que acabou de sair
    std::string_view sem_verificar = assinatura;
    // ids.size() à mão: o do vetor sai de uma subtração e um deslocamento a cada abertura.
    std::size_t ids_guardados = ids.size();

    // A assinatura e os grupos não lidos são atravessados ali mesmo, como o laço de ler_nfe
    // faria com o evento; só as aberturas com regra saem.
    CONFERIX_EXPANDIR InteresseAbertura abertura(std::string_view nome, std::size_t profundidade) {
        if (!e.raiz_verificada) return InteresseAbertura::Entregar;
        const IdNome id = identificar(nome, fim);
        const std::uint8_t papel = papel_do_nome[id];
        if (papel != Nenhum) [[unlikely]] {
            if (papel & Assinatura) return InteresseAbertura::Pular;
            if (papel & NaoLido) return InteresseAbertura::Consumir;
            aberto = id;
            return InteresseAbertura::Entregar;
        }
        guardar(profundidade, id);
        return InteresseAbertura::Seguir;
    }
    // O número do nome do elemento aberto na `profundidade` (a de depois de abri-lo).
    CONFERIX_EXPANDIR void guardar(std::size_t profundidade, IdNome id) {
        if (profundidade > ids_guardados) [[unlikely]] {
            ids.resize(2 * profundidade);
            ids_guardados = ids.size();
        }
        ids[profundidade - 1] = id;
    }
    CONFERIX_EXPANDIR InteresseTexto texto(std::size_t profundidade) {
        if (profundidade == 0) return InteresseTexto::Ignorar;  // fora da raiz nada é examinado
        entregue = regra_por_profundidade(profundidade, ids, e);
        return entregue ? InteresseTexto::Entregar : InteresseTexto::Verificar;
    }
    // O texto com regra que sairia como vista do documento: lido ali mesmo, como ler_valor o leria.
    CONFERIX_EXPANDIR bool tomar_texto(std::string_view cru) {
        aplicar_aparado(*entregue, cru, e);
        entregue = nullptr;
        return true;
    }
    CONFERIX_EXPANDIR bool fechamento(std::string_view, std::size_t profundidade) const {
        return e.item && ids[profundidade] == id_det;
    }
};

}  // namespace

std::expected<NFe, ErroNfe> ler_nfe(std::string_view bytes) {
    LeitorXml leitor(bytes);
    Estado e;
    // Uma reserva só cobre a maioria das notas: crescer de um em um realocaria e moveria os
    // itens três ou quatro vezes.
    e.itens.reserve(8);
    std::string buffer;
    const char* const fim = leitor.texto().data() + leitor.texto().size();
    // O número do nome de cada elemento aberto, por profundidade.
    std::vector<IdNome> ids(64);
    FiltroNfe filtro{e, ids, fim};
    while (true) {
        auto evento = leitor.proximo_filtrado(filtro);
        if (!evento) return falha(erro_nfe::Xml{std::move(evento.error().descricao)});
        switch (*evento) {
            case EventoXml::Abertura:
            case EventoXml::Vazio: {
                if (!e.raiz_verificada) {
                    if (!raiz_aceita(leitor.nome()))
                        return falha(erro_nfe::RaizInesperada{utf8_com_substituicao(leitor.nome())});
                    e.raiz_verificada = true;
                }
                const int ja_identificado = std::exchange(filtro.aberto, -1);
                const IdNome id = ja_identificado >= 0 ? static_cast<IdNome>(ja_identificado) : identificar(leitor.nome(), fim);
                const std::uint8_t papel = papel_do_nome[id];
                if (*evento == EventoXml::Abertura) {
                    if (papel & Assinatura) {
                        if (auto p = leitor.pular_elemento(); !p)
                            return falha(erro_nfe::Xml{std::move(p.error().descricao)});
                        break;
                    }
                    if (papel & NaoLido) {
                        if (auto c = leitor.consumir_elemento(assinatura); !c)
                            return falha(erro_nfe::Xml{std::move(c.error().descricao)});
                        break;
                    }
                    filtro.guardar(leitor.profundidade(), id);
                }
                if (!(papel & ComRegra)) break;
                if (auto r = regras_de_abertura(leitor, id, e, buffer); !r) return std::unexpected(std::move(r.error()));
                break;
            }
            case EventoXml::Fechamento:
                // O elemento fechado estava na profundidade de agora.
                if (e.item && ids[leitor.profundidade()] == id_det) {
                    if (auto r = fechar_item(e); !r) return std::unexpected(std::move(r.error()));
                }
                break;
            case EventoXml::Texto: {
                // O texto que passou pelo filtro traz a regra; o do caminho completo, não.
                const RegraTexto* r = std::exchange(filtro.entregue, nullptr);
                if (!r) {
                    if (leitor.profundidade() == 0) break;  // fora da raiz nada é examinado
                    r = regra_do_texto(leitor, ids, e);
                }
                // Todo texto precisa decodificar; só o reconhecido é lido.
                if (!r) {
                    if (auto v = leitor.verificar_conteudo(); !v)
                        return falha(erro_nfe::Xml{std::move(v.error().descricao)});
                    break;
                }
                if (auto v = ler_valor(leitor, EventoXml::Texto, *r, e, buffer); !v) return std::unexpected(std::move(v.error()));
                break;
            }
            case EventoXml::Cdata:
                if (const RegraTexto* r = regra_do_texto(leitor, ids, e)) {
                    if (auto v = ler_valor(leitor, EventoXml::Cdata, *r, e, buffer); !v)
                        return std::unexpected(std::move(v.error()));
                }
                break;
            case EventoXml::Fim:
                if (leitor.profundidade() > 0)
                    return falha(erro_nfe::XmlIncompleto{utf8_com_substituicao(leitor.abertos().back())});
                if (!e.raiz_verificada) return falha(erro_nfe::NaoEXml{});
                return finalizar(e);
            case EventoXml::Comentario:
            case EventoXml::Declaracao:
            case EventoXml::Instrucao:
            case EventoXml::Doctype:
                break;
        }
    }
}

std::string ErroNfe::mensagem() const {
    // std::visit needs the handlers to share one return type, which is why the last one builds a
    // std::string explicitly. Names and keys taken from the document go through trecho before they
    // enter the sentence, while an invalid key supplies its own message.
    return std::visit(
        Visitante{
            [](const erro_nfe::Xml& x) { return "XML inválido: " + x.descricao; },
            [](const erro_nfe::XmlIncompleto& x) { return "XML incompleto: terminou dentro de <" + trecho(x.dentro_de) + ">"; },
            [](const erro_nfe::Atributo& x) { return "atributo XML inválido: " + x.descricao; },
            [](const erro_nfe::RaizInesperada& x) {
                return "elemento raiz inesperado: " + trecho(x.encontrado) + " (esperado nfeProc, procNFe ou NFe)";
            },
            [](const erro_nfe::CampoObrigatorioAusente& x) {
                return "campo obrigatório ausente: " + std::string(x.caminho);
            },
            [](const erro_nfe::ChaveInconsistente& x) {
                return "chave do protocolo (" + trecho(x.protocolo) + ") diverge da chave da NF-e (" + trecho(x.nfe) + ")";
            },
            [](const erro_nfe::ChaveInvalida& x) { return x.erro.mensagem(); },
            [](const erro_nfe::NaoEXml&) { return std::string("não é um XML de NF-e: nenhum elemento XML"); },
        },
        tipo);
}

std::string ErroNfe::depuracao() const {
    // Same dispatch as in mensagem, but it shows the kind of error and its fields, with the texts
    // passed through forma_citada. An invalid key appears under the shorter label Chave.
    return std::visit(
        Visitante{
            [](const erro_nfe::Xml& x) { return "Xml(" + forma_citada(x.descricao) + ")"; },
            [](const erro_nfe::XmlIncompleto& x) {
                return "XmlIncompleto { dentro_de: " + forma_citada(x.dentro_de) + " }";
            },
            [](const erro_nfe::Atributo& x) { return "Atributo(" + forma_citada(x.descricao) + ")"; },
            [](const erro_nfe::RaizInesperada& x) {
                return "RaizInesperada { encontrado: " + forma_citada(x.encontrado) + " }";
            },
            [](const erro_nfe::CampoObrigatorioAusente& x) {
                return "CampoObrigatorioAusente { caminho: " + forma_citada(x.caminho) + " }";
            },
            [](const erro_nfe::ChaveInconsistente& x) {
                return "ChaveInconsistente { nfe: " + forma_citada(x.nfe) + ", protocolo: " +
                       forma_citada(x.protocolo) + " }";
            },
            [](const erro_nfe::ChaveInvalida& x) { return "Chave(" + x.erro.depuracao() + ")"; },
            [](const erro_nfe::NaoEXml&) { return std::string("NaoEXml"); },
        },
        tipo);
}

}  // namespace conferix
