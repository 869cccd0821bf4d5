/*
 * Builds a synthetic month of NF-e files, plus the EFD text that books them, from one seed. The
 * constructor draws the fixed cast: issuer, carriers, products, customers and suppliers. Each call
 * to proxima then hands out one NF-e, added to the control sums and booked in block C, sometimes
 * with a purchase whose own XML waits for the next call. When proxima returns false, efd joins
 * block C to the other blocks and encodes the result; it empties the block, so it is called once.
 * The order of draws is part of the output: moving one changes what is drawn after it.
 */
#include "bench/gerador/mes.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/chave.hpp"
#include "core/codificacao.hpp"
#include "gen/cenario.hpp"
#include "gen/escritores.hpp"

namespace conferix {

namespace {

// ------------------------------------------------------------------ dados de referência

struct Cidade {
    // Also decides the cMunFG of a received NF-e and the municipality field of record 0150, so it
    // must belong to the state whose list holds the city.
    std::uint32_t c_mun;
    std::string_view nome;
    std::string_view cep;  // os dois primeiros dígitos do CEP da cidade
};

// One destination state. Participants keep pointers to these entries and to their cities, which
// works because the tables have static storage.
struct Uf {
    std::string_view sigla;
    std::uint8_t c_uf;
    std::uint32_t aliquota;  // ICMS de uma saída de SP para a UF, em décimos de milésimo de %
    unsigned peso;           // de cada 100 clientes
    // Must not be empty: a city is picked with a modulo by the size of this list.
    std::span<const Cidade> cidades;
};

constexpr Cidade cidades_sp[] = {{3550308, "São Paulo", "01"},        {3509502, "Campinas", "13"},
                                 {3548708, "São Bernardo do Campo", "09"}, {3547809, "Santo André", "09"},
                                 {3534401, "Osasco", "06"},           {3549904, "São José dos Campos", "12"},
                                 {3543402, "Ribeirão Preto", "14"}};
constexpr Cidade cidades_rj[] = {{3304557, "Rio de Janeiro", "20"}, {3303500, "Nova Iguaçu", "26"}};
constexpr Cidade cidades_mg[] = {{3106200, "Belo Horizonte", "30"}, {3118601, "Contagem", "32"}};
constexpr Cidade cidades_pr[] = {{4106902, "Curitiba", "80"}, {4115200, "Maringá", "87"}};
constexpr Cidade cidades_sc[] = {{4209102, "Joinville", "89"}, {4202404, "Blumenau", "89"}};
constexpr Cidade cidades_rs[] = {{4314902, "Porto Alegre", "90"}, {4305108, "Caxias do Sul", "95"}};
constexpr Cidade cidades_go[] = {{5208707, "Goiânia", "74"}};
constexpr Cidade cidades_df[] = {{5300108, "Brasília", "70"}};
constexpr Cidade cidades_ba[] = {{2927408, "Salvador", "40"}};
constexpr Cidade cidades_pe[] = {{2611606, "Recife", "50"}};
constexpr Cidade cidades_ce[] = {{2304400, "Fortaleza", "60"}};
constexpr Cidade cidades_es[] = {{3205309, "Vitória", "29"}};
constexpr Cidade cidades_ms[] = {{5002704, "Campo Grande", "79"}};
constexpr Cidade cidades_mt[] = {{5103403, "Cuiabá", "78"}};
constexpr Cidade cidades_pa[] = {{1501402, "Belém", "66"}};
constexpr Cidade cidades_am[] = {{1302603, "Manaus", "69"}};

// Os clientes concentram-se em SP e no Sul/Sudeste, como numa distribuidora paulista.
// ICMS interestadual a partir de SP: 12% para o Sul e o Sudeste, 7% para os demais e o ES.
constexpr std::array<Uf, 16> ufs{{
    {"SP", 35, 180000, 51, cidades_sp}, {"RJ", 33, 120000, 9, cidades_rj}, {"MG", 31, 120000, 9, cidades_mg},
    {"PR", 41, 120000, 6, cidades_pr},  {"SC", 42, 120000, 4, cidades_sc}, {"RS", 43, 120000, 4, cidades_rs},
    {"GO", 52, 70000, 3, cidades_go},   {"DF", 53, 70000, 2, cidades_df},  {"BA", 29, 70000, 3, cidades_ba},
    {"PE", 26, 70000, 2, cidades_pe},   {"CE", 23, 70000, 2, cidades_ce},  {"ES", 32, 70000, 1, cidades_es},
    {"MS", 50, 70000, 1, cidades_ms},   {"MT", 51, 70000, 1, cidades_mt},  {"PA", 15, 70000, 1, cidades_pa},
    {"AM", 13, 70000, 1, cidades_am},
}};

// Template from which several catalogue products are made, each with its own brand, package and
// price.
struct ProdutoBase {
    std::string_view descricao;
    std::string_view ncm;
    std::string_view cest;  // vazio: produto fora da substituição tributária
    // Has to be one of PCT, UN, CX, FD or KG: it selects the package list, KG switches the item to
    // fractional quantities, and efd declares just these five in record 0190.
    std::string_view unidade;
    // Both ends can be drawn. The price of a product is fixed once in this range, and each item
    // then varies it by up to about 5%.
    std::uint32_t preco_min;  // centavos
    std::uint32_t preco_max;
};

// Products walk this table in a cycle, so adding or reordering a line changes the catalogue, and
// with it the month, for the same seed.
constexpr std::array<ProdutoBase, 38> produtos_base{{
    {"ARROZ PARBOILIZADO TIPO 1", "10063021", "1704000", "PCT", 1990, 3490},
    {"FEIJÃO PRETO TIPO 1", "07133319", "", "PCT", 750, 1290},
    {"AÇÚCAR REFINADO", "17019900", "1710100", "PCT", 420, 2690},
    {"CAFÉ EXTRAFORTE A VÁCUO", "09012100", "1709600", "PCT", 1690, 3690},
    {"ÓLEO DE GIRASSOL", "15121911", "1708900", "UN", 890, 1490},
    {"MACARRÃO PARAFUSO COM OVOS", "19021100", "1704900", "PCT", 420, 890},
    {"FARINHA DE MANDIOCA TORRADA", "11062000", "", "PCT", 590, 1190},
    {"LEITE EM PÓ INTEGRAL", "04022110", "1701100", "UN", 1590, 2990},
    {"BISCOITO ÁGUA E SAL", "19053100", "1705600", "PCT", 390, 790},
    {"CATCHUP TRADICIONAL", "21032010", "1703900", "UN", 590, 1290},
    {"MAIONESE", "21039021", "1704100", "UN", 690, 1490},
    {"SABÃO EM BARRA GLICERINADO", "34011190", "1100100", "PCT", 890, 1690},
    {"LAVA-LOUÇAS LÍQUIDO", "34022000", "1100200", "FD", 3990, 5890},
    {"ALVEJANTE SEM CLORO", "38099190", "", "FD", 3290, 4790},
    {"PAPEL TOALHA", "48182000", "2006600", "FD", 6990, 11990},
    {"ESCOVA DENTAL MACIA", "96032100", "2003600", "UN", 290, 990},
    {"GUARANÁ PET 2L", "22021000", "0300700", "FD", 3290, 5490},
    {"NÉCTAR DE UVA", "22029900", "0301800", "CX", 7990, 11990},
    {"CERVEJA PURO MALTE LONG NECK", "22030000", "0302100", "FD", 5490, 7990},
    {"ÁGUA MINERAL COM GÁS", "22011000", "0300100", "FD", 1290, 2390},
    {"BOMBOM SORTIDO", "18069000", "1700500", "CX", 890, 1690},
    {"GELATINA EM PÓ", "21069090", "1702000", "CX", 3990, 6990},
    {"MANTEIGA COM SAL", "04051000", "1702300", "CX", 8990, 13990},
    {"AZEITONA VERDE EM CONSERVA", "20057000", "1705700", "CX", 6990, 11990},
    {"PALMITO PUPUNHA", "20089100", "1705800", "CX", 12990, 19990},
    {"ERVILHA EM CONSERVA", "20054000", "1705800", "CX", 3990, 7990},
    {"CALDO DE GALINHA EM TABLETE", "21041011", "1704300", "CX", 4990, 8990},
    {"AVEIA EM FLOCOS", "11041200", "1702800", "UN", 490, 990},
    {"SAL GROSSO PARA CHURRASCO", "25010020", "1706300", "FD", 1490, 2690},
    {"VINAGRE DE VINHO TINTO", "22090000", "1708000", "CX", 2690, 4290},
    {"QUEIJO PRATO FATIADO", "04069030", "1702500", "KG", 3490, 5290},
    {"MORTADELA DEFUMADA", "16010000", "1707400", "KG", 1490, 2490},
    {"BACON EM CUBOS", "02101200", "", "KG", 2990, 4290},
    {"COXA E SOBRECOXA CONGELADA", "02071400", "", "KG", 1190, 1890},
    {"LIMPADOR MULTIUSO", "34029039", "1100500", "CX", 2890, 4590},
    {"SACO PARA LIXO 50L", "39232190", "", "PCT", 890, 1790},
    {"LENÇO UMEDECIDO INFANTIL", "33074900", "", "PCT", 890, 1590},
    {"CONDICIONADOR HIDRATAÇÃO", "33059000", "2002000", "UN", 1190, 2790},
}};

// One brand holds an ampersand, which is why product names have to go through campo_escapado in
// the XML.
constexpr std::array<std::string_view, 14> marcas{
    "BOA COLHEITA", "VOVÓ ZULMIRA", "SABOR DA ROÇA", "ITAPEMA",     "NOVA ERA",     "CAMPOS GERAIS", "SÃO LOURENÇO",
    "LUA & SOL",    "BRISA",        "TRIGAL",        "MONTE CASTELO", "FAZENDINHA", "PRATA DA CASA", "RECREIO"};

constexpr std::string_view tamanhos_pct[] = {"1KG", "5KG", "500G", "2KG", "FARDO 10X1KG"};
constexpr std::string_view tamanhos_un[] = {"1L", "500ML", "400G", "900ML", "250G"};
constexpr std::string_view tamanhos_cx[] = {"CX 12X1L", "CX 24X300G", "CX 36 UN", "CX 10X500G"};
constexpr std::string_view tamanhos_fd[] = {"FD 6X2L", "FD 12X1L", "FD 12 UN", "FD 12X600ML"};
constexpr std::string_view tamanhos_kg[] = {"KG", "PEÇA APROX 2,5KG"};

// Returns a view of a static array, so a reference to one of its elements stays valid after the
// span is gone. A unit that matches no test gets the KG list.
std::span<const std::string_view> tamanhos(std::string_view unidade) {
    if (unidade == "PCT") return tamanhos_pct;
    if (unidade == "UN") return tamanhos_un;
    if (unidade == "CX") return tamanhos_cx;
    if (unidade == "FD") return tamanhos_fd;
    return tamanhos_kg;
}

constexpr std::array<std::string_view, 11> prefixos_cliente{
    "SUPERMERCADO", "MERCEARIA", "ATACAREJO", "DISTRIBUIDORA", "EMPÓRIO",       "MINIMERCADO",
    "HORTIFRUTI",   "PADARIA",   "RESTAURANTE", "LANCHONETE",  "CASA DE CARNES"};
constexpr std::array<std::string_view, 16> nomes_cliente{
    "SÃO JUDAS TADEU", "BOA ESPERANÇA", "FLOR DE LIS",     "JARDIM DAS AMÉRICAS", "SANTA EFIGÊNIA", "ALTO DA SERRA",
    "DOIS IRMÃOS",     "VILA RICA",     "NOVA AURORA",     "CRUZEIRO DO SUL",     "PRAÇA DA MATRIZ", "LAGOA AZUL",
    "CAMINHO DO MAR",  "ESTRELA GUIA",  "SÃO FRANCISCO",   "RAIO DE SOL"};
// Repeated entries act as weights: a plain LTDA comes out in three of eight draws. The ampersand
// in one suffix is the reason participant names are escaped.
constexpr std::array<std::string_view, 8> sufixos_cliente{
    "LTDA", "LTDA", "LTDA", "EIRELI", "S.A.", "ME", "& CIA LTDA", "COMÉRCIO DE ALIMENTOS LTDA"};
constexpr std::array<std::string_view, 12> logradouros{
    "RUA DAS PALMEIRAS",       "AVENIDA SETE DE SETEMBRO", "RUA TIRADENTES",        "AVENIDA SANTOS DUMONT",
    "RUA BARÃO DO RIO BRANCO", "RUA DA CONSOLAÇÃO",        "AVENIDA JUSCELINO KUBITSCHEK", "RUA ANITA GARIBALDI",
    "ESTRADA MUNICIPAL KM 4",  "RUA CASTRO ALVES",         "AVENIDA DAS NAÇÕES",    "TRAVESSA DOS ARTESÃOS"};
constexpr std::array<std::string_view, 10> bairros{
    "CENTRO",  "JARDIM EUROPA", "VILA INDUSTRIAL", "SANTA TEREZINHA", "BELA VISTA", "PARQUE DAS ÁRVORES",
    "SÃO CRISTÓVÃO", "VILA OPERÁRIA", "LIBERDADE", "ALTO DA BOA VISTA"};
constexpr std::array<std::string_view, 4> transportadoras{
    "TRANSPORTES SERRA DO MAR LTDA", "RODOVIÁRIO TRÊS FRONTEIRAS LTDA", "LOGÍSTICA CAMINHO REAL S.A.",
    "EXPRESSO IRMÃOS GONÇALVES LTDA"};

constexpr std::string_view nome_emitente = "AURORA DISTRIBUIDORA DE ALIMENTOS LTDA";
constexpr std::string_view fantasia_emitente = "AURORA ALIMENTOS";

// Alíquotas em décimos de milésimo de %: PIS 1,65, COFINS 7,6; IBS e CBS nas alíquotas de teste
// de 2026 (IBS estadual 0,1, municipal 0, CBS 0,9).
constexpr std::uint32_t aliquota_pis = 16500;
constexpr std::uint32_t aliquota_cofins = 76000;
constexpr std::uint32_t aliquota_ibs_uf = 1000;
constexpr std::uint32_t aliquota_ibs_mun = 0;
constexpr std::uint32_t aliquota_cbs = 9000;

constexpr std::string_view ns_nfe = "http://www.portalfiscal.inf.br/nfe";
// Ends in a hash sign on purpose: the signature block appends algorithm names such as rsa-sha1
// straight to it.
constexpr std::string_view ns_assinatura = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";

// Quantidade de itens de uma NF-e: faixas com o seu peso em mil. Mediana 6, três quartos até
// 10, cauda até 60: a maioria dos arquivos fica entre 8 e 20 KB, como nas pastas reais.
struct FaixaItens {
    // Both ends of the range are included. The weights of the table must add up to 1000, since
    // quantidade_itens subtracts them one by one from a draw in 0 to 999.
    unsigned de, ate, por_mil;
};
constexpr std::array<FaixaItens, 10> faixas_itens{{
    {1, 1, 74}, {2, 2, 100}, {3, 3, 107}, {4, 5, 190}, {6, 7, 142},
    {8, 10, 140}, {11, 15, 123}, {16, 24, 80}, {25, 39, 33}, {40, 60, 11},
}};

// ------------------------------------------------------------------ sorteio

class Sorteio {
public:
    explicit Sorteio(std::uint64_t semente) : gerador_(semente) {}

    // Takes the full 64 bits, for callers such as base64 that cut several small values out of one
    // draw.
    std::uint64_t bruto() { return gerador_.proximo(); }
    // Inteiro em [0, n); o viés do módulo é desprezível para os n daqui.
    std::uint64_t ate(std::uint64_t n) { return gerador_.proximo() % n; }
    // Both ends are included: entre(1, 9) is 1 + ate(9), that is 1 to 9. The range must not be
    // reversed, and its size must not wrap to zero, because ate divides by it.
    std::uint64_t entre(std::uint64_t de, std::uint64_t ate_inclusive) { return de + ate(ate_inclusive - de + 1); }
    // A chance of 0 never hits and 1000 always does, but a draw is consumed either way, so the
    // sequence advances the same.
    bool por_mil(unsigned chance) { return ate(1000) < chance; }
    template <typename Lista>
    const auto& um_de(const Lista& lista) {
        // Gives back a reference into the list's storage, not a copy. An empty list would mean a
        // modulo by zero.
        return *(std::begin(lista) + static_cast<std::ptrdiff_t>(ate(std::size(lista))));
    }

private:
    SplitMix64 gerador_;
};

// ------------------------------------------------------------------ texto

void numero(std::string& s, std::uint64_t valor) {
    // Enough room: the largest 64-bit value has 20 digits, so to_chars can't run out of space and
    // its error code isn't read.
    char buffer[24];
    const auto fim = std::to_chars(buffer, buffer + sizeof buffer, valor).ptr;
    s.append(buffer, fim);
}

// Pads on the left and never cuts: 42 in width 5 gives 00042, while 123456 in width 5 comes out
// whole. A caller that needs a fixed width must keep the value in range.
void com_zeros(std::string& s, std::uint64_t valor, std::size_t largura) {
    char buffer[24];
    const auto fim = std::to_chars(buffer, buffer + sizeof buffer, valor).ptr;
    const auto tamanho = static_cast<std::size_t>(fim - buffer);
    if (tamanho < largura) s.append(largura - tamanho, '0');
    s.append(buffer, fim);
}

std::string zeros(std::uint64_t valor, std::size_t largura) {
    std::string s;
    com_zeros(s, valor, largura);
    return s;
}

// Dígitos sorteados, sem zero à esquerda.
std::string digitos(Sorteio& sorteio, std::size_t quantos) {
    // The first digit is 1 to 9 so that the number keeps its length if it is ever read as an
    // integer. At least one digit comes out, even when zero are asked for.
    std::string s(1, static_cast<char>('1' + sorteio.ate(9)));
    for (std::size_t i = 1; i < quantos; ++i) s += static_cast<char>('0' + sorteio.ate(10));
    return s;
}

// CNPJ de raiz e filial dadas, com os dígitos verificadores (módulo 11, o mesmo da chave).
std::string cnpj(std::string raiz_e_filial) {
    // The two lines look alike but differ in input: the first digit is computed over the 12 given
    // characters, the second over 13, the first check digit included.
    raiz_e_filial += static_cast<char>('0' + calcular_dv(raiz_e_filial));
    raiz_e_filial += static_cast<char>('0' + calcular_dv(raiz_e_filial));
    return raiz_e_filial;
}

// Expects exactly 12 digits, because the weights 1 and 3 alternate from the left. For 789100000000
// the sum is 7 + 24 + 9 + 3 = 43, so the check digit is 7. The outer modulo turns the 10 of a sum
// that ends in zero into 0.
std::string ean13(std::string doze) {
    unsigned soma = 0;
    for (std::size_t i = 0; i < doze.size(); ++i) soma += static_cast<unsigned>(doze[i] - '0') * (i % 2 ? 3 : 1);
    doze += static_cast<char>('0' + (10 - soma % 10) % 10);
    return doze;
}

// The rate counts ten-thousandths of a percent, hence the divisor of one million. 333 cents at 18%
// (180000) is 59940000; adding 500000 and dividing gives 60. Integers keep the result equal on
// every platform.
std::uint64_t percentual(std::uint64_t base_centavos, std::uint32_t aliquota) {
    return (base_centavos * aliquota + 500000) / 1000000;  // meio centavo para cima
}

// Alíquota em décimos de milésimo de %: "18.0000" no XML, "18,00" na EFD.
std::string aliquota_xml(std::uint32_t aliquota) { return std::to_string(aliquota / 10000) + "." + zeros(aliquota % 10000, 4); }
// Keeps two decimals and drops the rest: 16500 becomes "1,65". The callers pass ICMS rates, which
// are whole percentages in the table, so nothing is lost there.
std::string aliquota_efd(std::uint32_t aliquota) {
    return std::to_string(aliquota / 10000) + "," + zeros(aliquota % 10000 / 100, 2);
}

// Quantidade em décimos de milésimo: "12.0000" no XML, "12,00000" na EFD.
std::string quantidade_xml(std::uint64_t q) { return std::to_string(q / 10000) + "." + zeros(q % 10000, 4); }
// Multiplying by 10 only adds the fifth decimal the format shows: 123456 is 12 whole and 3456
// left, written "12,34560".
std::string quantidade_efd(std::uint64_t q) { return std::to_string(q / 10000) + "," + zeros(q % 10000 * 10, 5); }

// Covers what element text needs. Quotes are left alone, so the result must not be placed inside
// an attribute.
void escapado(std::string& s, std::string_view texto) {
    for (char c : texto) {
        switch (c) {
            case '&': s += "&amp;"; break;
            case '<': s += "&lt;"; break;
            case '>': s += "&gt;"; break;
            default: s += c;
        }
    }
}

// Writes the value as it comes, with no escaping. It suits digits, codes and table texts without
// ampersands or angle brackets; names made from brands or customer suffixes need campo_escapado.
void campo(std::string& s, std::string_view nome, std::string_view valor) {
    s += '<';
    s += nome;
    s += '>';
    s += valor;
    s += "</";
    s += nome;
    s += '>';
}

void campo_escapado(std::string& s, std::string_view nome, std::string_view valor) {
    s += '<';
    s += nome;
    s += '>';
    escapado(s, valor);
    s += "</";
    s += nome;
    s += '>';
}

void campo_dinheiro(std::string& s, std::string_view nome, std::uint64_t centavos) {
    campo(s, nome, texto_monetario_xml(centavos));
}

// Draws characters of the alphabet instead of encoding real bytes, but with the length and padding
// that many bytes would have. 20 bytes make 7 groups, 28 characters with one equals sign at the
// end; 256 bytes make 344 with two.
void base64(std::string& s, Sorteio& sorteio, std::size_t bytes) {
    static constexpr char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t feitos = 0; feitos < bytes; feitos += 3) {
        // One draw per group of four characters, six bits for each. Groups with padding cost a
        // draw like the others.
        const std::uint64_t r = sorteio.bruto();
        const std::size_t n = std::min<std::size_t>(3, bytes - feitos);
        s += alfabeto[r & 63];
        s += alfabeto[(r >> 6) & 63];
        s += n > 1 ? alfabeto[(r >> 12) & 63] : '=';
        s += n > 2 ? alfabeto[(r >> 18) & 63] : '=';
    }
}

// ------------------------------------------------------------------ cadastro

struct Participante {
    std::string codigo;
    // Points into the static state table; the city below points into that state's own list, so the
    // two can't disagree.
    const Uf* uf;
    const Cidade* cidade;
    std::string cnpj, nome, ie, logradouro, numero, bairro, cep, fone, email;
};

// O endereço de um participante, de xLgr a xPais, igual no destinatário e no fornecedor.
void endereco(std::string& s, const Participante& p) {
    campo(s, "xLgr", p.logradouro);
    campo(s, "nro", p.numero);
    campo(s, "xBairro", p.bairro);
    campo(s, "cMun", std::to_string(p.cidade->c_mun));
    campo(s, "xMun", p.cidade->nome);
    campo(s, "UF", p.uf->sigla);
    campo(s, "CEP", p.cep);
    s += "<cPais>1058</cPais><xPais>BRASIL</xPais>";
}

struct Produto {
    // Points into the static template table, which holds what the NCM, CEST and unit fields are
    // written from.
    const ProdutoBase* base;
    std::string codigo, ean, nome;
    std::uint32_t preco;
};

// One line of the invoice in progress, used both for the XML and for the EFD, so the two agree to
// the cent. Amounts are in cents. It is value-initialized where created, since the fields have no
// defaults.
struct ItemGerado {
    // Points into the product vector of Estado, which isn't resized after the constructor.
    // escriturar_entrada also relies on this to turn the pointer back into an index.
    const Produto* produto;
    std::uint64_t quantidade;  // décimos de milésimo
    std::uint64_t unitario, v_prod, frete, base, icms, pis, cofins, ibs_uf, ibs_mun, cbs;
    std::uint32_t aliquota;
    std::string_view cfop;
};

// O que se sorteou de uma NF-e antes de escrevê-la; `total` soma os campos dos itens.
struct NfeEmCurso {
    unsigned dia = 1;  // de setembro/2026
    std::uint16_t serie = 1;
    std::uint32_t n_nf = 0, c_nf = 0;
    std::string chave;
    // Stays null for a received NF-e, whose customer is the company itself, so such a note must
    // not reach escrever_cabecalho or escriturar.
    const Participante* dest = nullptr;
    bool enxuta = false, interna = true, venda_de_producao = false;
    std::uint32_t aliquota = 0;
    // This 9 and the payment code below are what a lean or a received NF-e keeps, since neither
    // draws them; 9 leaves out the carrier group.
    unsigned mod_frete = 9;
    std::string_view t_pag = "17";
    // Holds sums only: its product, quantity, unit price, rate and CFOP are never filled.
    ItemGerado total{};
    std::uint64_t v_nf = 0;
};

// Running sum of one C190 record: value of the operation and ICMS of the items that share a CFOP.
struct GrupoCfop {
    std::string_view cfop;
    std::uint64_t opr = 0, icms = 0;
};

const Uf& sortear_uf(Sorteio& sorteio) {
    // Walks the cumulative weights by subtraction. With r = 55, SP (51) leaves 4, and 4 is below
    // the 9 of RJ, so RJ is chosen.
    unsigned r = static_cast<unsigned>(sorteio.ate(100));
    for (const Uf& uf : ufs) {
        if (r < uf.peso) return uf;
        r -= uf.peso;
    }
    // Not reached while the weights add up to 100; it gives the function a value if the table is
    // ever changed.
    return ufs.front();
}

// Makes one customer or supplier. The state comes first because the city, and from it the CEP
// prefix, depends on it.
Participante novo_participante(Sorteio& sorteio, std::string codigo) {
    Participante p;
    p.codigo = std::move(codigo);
    p.uf = &sortear_uf(sorteio);
    p.cidade = &sorteio.um_de(p.uf->cidades);
    // The head office is listed twice, so half of the participants get branch 0001.
    static constexpr std::array<std::string_view, 4> filiais{"0001", "0001", "0002", "0003"};
    // Um sorteio por instrução: a ordem de avaliação dos operandos de + não é definida, e o
    // mês precisa sair o mesmo com qualquer compilador.
    p.cnpj = digitos(sorteio, 8);
    // The root has 8 digits and the branch 4, which makes the 12 that cnpj completes to 14.
    p.cnpj = cnpj(p.cnpj + std::string(sorteio.um_de(filiais)));
    p.nome = std::string(sorteio.um_de(prefixos_cliente)) + " ";
    p.nome += sorteio.um_de(nomes_cliente);
    p.nome += " ";
    p.nome += sorteio.um_de(sufixos_cliente);
    p.ie = digitos(sorteio, 9 + sorteio.ate(4));
    p.logradouro = sorteio.um_de(logradouros);
    p.numero = std::to_string(sorteio.entre(1, 3999));
    p.bairro = sorteio.um_de(bairros);
    // Two digits from the city plus six drawn ones, padded, so the code always has eight.
    p.cep = std::string(p.cidade->cep) + zeros(sorteio.ate(1000000), 6);
    p.fone = std::to_string(sorteio.entre(11, 99));
    p.fone += std::to_string(sorteio.entre(30000000, 39999999));
    std::string minusculo = p.codigo;
    // Plain ASCII arithmetic, independent of the locale; enough here because the code is a letter
    // followed by digits.
    for (char& c : minusculo) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    p.email = "fiscal" + std::to_string(sorteio.entre(1, 999)) + "@cliente" + minusculo + ".com.br";
    return p;
}

// ------------------------------------------------------------------ EFD

// Linhas da EFD em UTF-8, com a contagem de cada registro na ordem em que aparecem (bloco 9).
class EscritaEfd {
public:
    // Writes one line with a bar around every field: the values C001 and 0 give |C001|0| and a
    // CRLF. The list can't be empty, since its first field is the record name that gets counted,
    // and no field may contain a bar. The text is copied at once, so views of temporary strings
    // are fine.
    void registro(std::initializer_list<std::string_view> campos) {
        for (std::string_view c : campos) {
            texto_ += '|';
            texto_ += c;
        }
        texto_ += "|\r\n";
        ++linhas_;
        contar(*campos.begin());
    }

    // Used to fill the closing records, where the count includes the closing line itself; hence
    // the + 1 in its callers.
    std::size_t linhas() const { return linhas_; }
    const std::vector<std::pair<std::string, std::size_t>>& contagens() const { return contagens_; }
    std::string& texto() { return texto_; }

private:
    void contar(std::string_view reg) {
        // Os registros vêm agrupados: quase sempre é o último ou um dos últimos.
        for (auto it = contagens_.rbegin(); it != contagens_.rend(); ++it) {
            if (it->first == reg) {
                ++it->second;
                return;
            }
        }
        // A record seen for the first time goes to the end, which keeps the list in the order the
        // 9900 lines are later written.
        contagens_.emplace_back(std::string(reg), 1);
    }

    std::string texto_;
    std::size_t linhas_ = 0;
    // A vector and not a map because the order of first appearance matters; there are few
    // different records, so the search is short.
    std::vector<std::pair<std::string, std::size_t>> contagens_;
};

// Only the day varies: day 5 gives 05092026. The month is fixed here, in the XML dates and in the
// EFD period, and they have to change together.
std::string data_efd(unsigned dia) { return zeros(dia, 2) + "092026"; }

}  // namespace

// ------------------------------------------------------------------ gerador

struct GeradorMes::Estado {
    ParametrosMes parametros;
    Sorteio sorteio;
    // O das NF-e recebidas com XML: trocado pelo `sorteio` enquanto uma delas é escrita, para o
    // resto do mês sair igual com ou sem elas.
    Sorteio sorteio_recebidas;
    // A single slot is enough: a sale brings at most one purchase, and proxima empties the slot
    // before it writes another sale.
    std::optional<NfeGerada> recebida;  // a próxima a sair, escrita junto com a escrituração
    std::string cnpj_emitente, ie_emitente, cnpj_resp_tec, certificado;
    std::array<std::string, 4> cnpj_transportadoras, ie_transportadoras;
    // The next number of each series, indexed by series minus 1, so that numbers within a series
    // run without gaps or repeats.
    std::array<std::uint32_t, 2> proximo_numero{};  // séries 1 e 2
    std::vector<Produto> produtos;
    std::vector<Participante> clientes, fornecedores;
    // Marks what the month really used, so that efd registers just those. Products are marked by
    // purchases alone, because the sales are booked without item records.
    std::vector<bool> clientes_usados, fornecedores_usados, produtos_usados;
    std::uint32_t feitas = 0;
    // Shared working list: sortear_itens overwrites it for a sale and again for a purchase, so
    // whatever needs the items of the sale has to run before the purchase is drawn.
    std::vector<ItemGerado> itens;  // da NF-e em curso
    // Grows as the invoices are written and is moved into the final text by efd, so the invoices
    // themselves needn't be kept in memory.
    EscritaEfd bloco_c;
    // ICMS of the sales and of the purchases, in cents; their difference is the tax due or the
    // credit carried forward in record E110.
    std::uint64_t icms_debitos = 0, icms_creditos = 0;
    SomasXml somas_xml;
    SomasEfd somas_efd;

    // Draws everything that stays fixed for the month. The members are initialized in the order
    // they are declared, and the two sequences both come from the one seed, so equal parameters
    // give an equal month.
    explicit Estado(const ParametrosMes& p)
        : parametros(p), sorteio(p.semente), sorteio_recebidas(p.semente ^ 0x5245434542494441ull) {
        cnpj_emitente = cnpj(digitos(sorteio, 8) + "0001");
        ie_emitente = digitos(sorteio, 12);
        cnpj_resp_tec = cnpj(digitos(sorteio, 8) + "0001");
        for (std::size_t i = 0; i < transportadoras.size(); ++i) {
            cnpj_transportadoras[i] = cnpj(digitos(sorteio, 8) + "0001");
            ie_transportadoras[i] = digitos(sorteio, 12);
        }
        // Um só certificado para a empresa inteira, como nos arquivos reais.
        base64(certificado, sorteio, 1300 + sorteio.ate(200));
        // The two draws sit in a braced list, which the language evaluates from left to right, so
        // their order is defined, unlike that of function arguments.
        proximo_numero = {static_cast<std::uint32_t>(sorteio.entre(10000, 899999)),
                          static_cast<std::uint32_t>(sorteio.entre(1000, 49999))};
        // 400 products over 38 templates: the first 20 templates are used 11 times and the others
        // 10.
        for (std::size_t i = 0; i < 400; ++i) {
            const ProdutoBase& base = produtos_base[i % produtos_base.size()];
            // Steps of 13 keep the codes distinct and within six digits, from 200000 to 205187.
            // The nine digits after 789 complete the 12 that ean13 expects.
            Produto produto{&base, zeros(200000 + i * 13, 6), ean13("789" + digitos(sorteio, 9)), {}, 0};
            produto.nome = std::string(base.descricao) + " " + std::string(sorteio.um_de(marcas)) + " ";
            produto.nome += sorteio.um_de(tamanhos(base.unidade));
            // One product in about seven gets a long name, so description lengths vary. The draw
            // happens for every product.
            if (sorteio.por_mil(150)) produto.nome += " - OFERTA LEVE 3 PAGUE 2 NAS UNIDADES PARTICIPANTES";
            produto.preco = static_cast<std::uint32_t>(sorteio.entre(base.preco_min, base.preco_max));
            produtos.push_back(std::move(produto));
        }
        // One customer for every eight invoices, within limits: 1000 invoices give 125 customers,
        // 100 give the minimum of 50 and 100000 stop at 2000. The minimum also keeps the list from
        // being empty.
        const std::size_t n_clientes = std::clamp<std::size_t>(p.nfe / 8, 50, 2000);
        for (std::size_t i = 0; i < n_clientes; ++i) clientes.push_back(novo_participante(sorteio, "C" + zeros(i, 5)));
        for (std::size_t i = 0; i < 40; ++i) fornecedores.push_back(novo_participante(sorteio, "F" + zeros(i, 4)));
        clientes_usados.assign(clientes.size(), false);
        fornecedores_usados.assign(fornecedores.size(), false);
        produtos_usados.assign(produtos.size(), false);
        // Opens the block here so that its line count and closing total include the opening
        // record.
        bloco_c.registro({"C001", "0"});
    }

    // Picks a range by weight, then a size inside it. With r = 500, the first four ranges take 74,
    // 100, 107 and 190, leaving 29, which is under 142: the invoice gets 6 or 7 items.
    unsigned quantidade_itens() {
        unsigned r = static_cast<unsigned>(sorteio.ate(1000));
        for (const FaixaItens& f : faixas_itens) {
            if (r < f.por_mil) return static_cast<unsigned>(sorteio.entre(f.de, f.ate));
            r -= f.por_mil;
        }
        return 1;
    }

    // Itens sorteados, com o frete rateado pelo valor e os impostos de cada um.
    void sortear_itens(unsigned n, std::string_view cfop_a, std::string_view cfop_b, std::uint32_t aliquota,
                       std::uint64_t frete) {
        // Drops the items of the previous document; the capacity stays, so later documents seldom
        // allocate.
        itens.clear();
        std::uint64_t total = 0;
        for (unsigned k = 0; k < n; ++k) {
            ItemGerado it{};
            it.produto = &produtos[sorteio.ate(produtos.size())];
            static constexpr std::array<std::uint64_t, 11> volumes{1, 2, 3, 5, 6, 10, 12, 20, 24, 50, 100};
            // Goods sold by weight get 0.5 to 40 kg; the others get a whole number of packages,
            // scaled to ten-thousandths.
            it.quantidade = it.produto->base->unidade == "KG" ? sorteio.entre(5000, 400000)
                                                              : sorteio.um_de(volumes) * 10000;
            const std::uint64_t preco = it.produto->preco;
            // The catalogue price, give or take 5%. For 1990 cents the lower end is 1990 - 99 =
            // 1891 and the draw adds 0 to 199. The + 1 also keeps the draw from dividing by zero
            // on a tiny price.
            it.unitario = std::max<std::uint64_t>(1, preco - preco / 20 + sorteio.ate(preco / 10 + 1));
            // Quantity in ten-thousandths times cents, rounded half up: 2.5 kg at 34.99 is 25000 *
            // 3499 = 87475000, which gives 8748 cents.
            it.v_prod = (it.quantidade * it.unitario + 5000) / 10000;
            // The first item always takes the first CFOP. The tests before the draw short-circuit,
            // so an invoice with a single CFOP consumes no draw here; reordering the condition
            // would shift the sequence.
            it.cfop = k == 0 || cfop_b.empty() || sorteio.ate(2) ? cfop_a : cfop_b;
            total += it.v_prod;
            itens.push_back(it);
        }
        // Guarantees that the second CFOP appears when one was asked for. It needs at least two
        // items, otherwise the only item would lose the first CFOP; escrever_nfe checks that
        // before passing one.
        if (!cfop_b.empty() && std::all_of(itens.begin(), itens.end(), [&](const ItemGerado& i) { return i.cfop == cfop_a; }))
            itens.back().cfop = cfop_b;
        std::uint64_t resto = frete;
        for (std::size_t k = 0; k < itens.size(); ++k) {
            ItemGerado& it = itens[k];
            // Shares are rounded down and the last item takes the remainder, so they add up to the
            // freight exactly: 1000 cents over three equal items become 333, 333 and 334.
            it.frete = k + 1 == itens.size() ? resto : frete * it.v_prod / std::max<std::uint64_t>(total, 1);
            resto -= it.frete;
            // Freight is part of the tax base. Each tax is rounded per item, and the invoice
            // totals are sums of these rounded values, not a percentage of the total.
            it.base = it.v_prod + it.frete;
            it.aliquota = aliquota;
            it.icms = percentual(it.base, aliquota);
            it.pis = percentual(it.base, aliquota_pis);
            it.cofins = percentual(it.base, aliquota_cofins);
            it.ibs_uf = percentual(it.base, aliquota_ibs_uf);
            it.ibs_mun = percentual(it.base, aliquota_ibs_mun);
            it.cbs = percentual(it.base, aliquota_cbs);
        }
    }

    void escrever_nfe(NfeGerada& nota);
    void escrever_cabecalho(std::string& s, const NfeEmCurso& n);
    void escrever_item(std::string& s, unsigned n_item, const ItemGerado& it, bool enxuta);
    void escrever_totais(std::string& s, const NfeEmCurso& n);
    void escrever_transporte_e_pagamento(std::string& s, const NfeEmCurso& n);
    void escrever_assinatura_e_protocolo(std::string& s, const NfeEmCurso& n);
    void somar(const std::string& xml, const NfeEmCurso& n);
    void escriturar(const NfeEmCurso& n);
    void escriturar_entrada(unsigned dia);
    void escrever_recebida(const NfeEmCurso& n, const Participante& forn);
};

// Writes one item, for both sales and received invoices. When enxuta is set it makes no draw at
// all; otherwise it always draws once for the lot note, plus six more when the note is written.
void GeradorMes::Estado::escrever_item(std::string& s, unsigned n_item, const ItemGerado& it, bool enxuta) {
    const Produto& p = *it.produto;
    const std::string q = quantidade_xml(it.quantidade);
    // Eight zeros are appended to the money text: the unit price has more decimals in the XML, but
    // its value stays in whole cents, the same one used to compute vProd.
    const std::string unitario = texto_monetario_xml(it.unitario) + "00000000";
    const std::string base = texto_monetario_xml(it.base);
    s += "<det nItem=\"";
    numero(s, n_item);
    s += "\"><prod>";
    campo(s, "cProd", p.codigo);
    campo(s, "cEAN", p.ean);
    campo_escapado(s, "xProd", p.nome);
    campo(s, "NCM", p.base->ncm);
    if (!p.base->cest.empty() && !enxuta) campo(s, "CEST", p.base->cest);
    campo(s, "CFOP", it.cfop);
    campo(s, "uCom", p.base->unidade);
    campo(s, "qCom", q);
    campo(s, "vUnCom", unitario);
    campo_dinheiro(s, "vProd", it.v_prod);
    campo(s, "cEANTrib", p.ean);
    campo(s, "uTrib", p.base->unidade);
    campo(s, "qTrib", q);
    campo(s, "vUnTrib", unitario);
    // The tag is left out when the share is zero, which is the case for every item of an invoice
    // without freight.
    if (it.frete) campo_dinheiro(s, "vFrete", it.frete);
    s += "<indTot>1</indTot></prod><imposto>";
    // Adds ICMS, PIS and COFINS only; IBS and CBS stay out, here and in the matching field of the
    // totals.
    campo_dinheiro(s, "vTotTrib", it.icms + it.pis + it.cofins);
    s += "<ICMS><ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC>";
    campo(s, "vBC", base);
    campo(s, "pICMS", aliquota_xml(it.aliquota));
    campo_dinheiro(s, "vICMS", it.icms);
    s += "</ICMS00></ICMS><IPI><cEnq>999</cEnq><IPINT><CST>53</CST></IPINT></IPI><PIS><PISAliq><CST>01</CST>";
    campo(s, "vBC", base);
    campo(s, "pPIS", aliquota_xml(aliquota_pis));
    campo_dinheiro(s, "vPIS", it.pis);
    s += "</PISAliq></PIS><COFINS><COFINSAliq><CST>01</CST>";
    campo(s, "vBC", base);
    campo(s, "pCOFINS", aliquota_xml(aliquota_cofins));
    campo_dinheiro(s, "vCOFINS", it.cofins);
    s += "</COFINSAliq></COFINS>";
    // The same option must govern the totals group in escrever_totais, or items and totals would
    // disagree about the new taxes.
    if (!parametros.sem_ibscbs) {
        s += "<IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib><gIBSCBS>";
        campo(s, "vBC", base);
        s += "<gIBSUF>";
        campo(s, "pIBSUF", aliquota_xml(aliquota_ibs_uf));
        campo_dinheiro(s, "vIBSUF", it.ibs_uf);
        s += "</gIBSUF><gIBSMun>";
        campo(s, "pIBSMun", aliquota_xml(aliquota_ibs_mun));
        campo_dinheiro(s, "vIBSMun", it.ibs_mun);
        s += "</gIBSMun>";
        campo_dinheiro(s, "vIBS", it.ibs_uf + it.ibs_mun);
        s += "<gCBS>";
        campo(s, "pCBS", aliquota_xml(aliquota_cbs));
        campo_dinheiro(s, "vCBS", it.cbs);
        s += "</gCBS></gIBSCBS></IBSCBS>";
    }
    s += "</imposto>";
    // The lean test comes first so that such invoices skip the draw. The drawn parts give a
    // manufacture month from January to August 2026 and an expiry in 2027 on day 10 to 28, which
    // exists in every month.
    if (!enxuta && sorteio.por_mil(300)) {
        s += "<infAdProd>LOTE ";
        numero(s, sorteio.entre(1000, 9999));
        s += '-';
        numero(s, sorteio.entre(10, 99));
        s += " FAB 0";
        numero(s, sorteio.entre(1, 8));
        s += "/2026 VAL ";
        numero(s, sorteio.entre(10, 28));
        s += "/0";
        numero(s, sorteio.entre(1, 9));
        s += "/2027</infAdProd>";
    }
    s += "</det>";
}

// Writes one sale from start to finish: draw the header data, draw the items, add them up, write
// the XML, then the control sums and the booking. proxima checks that there are invoices left
// before calling it, which also keeps the division by the number of invoices away from zero.
void GeradorMes::Estado::escrever_nfe(NfeGerada& nota) {
    NfeEmCurso n;
    const std::uint32_t i = feitas++;
    // Spreads the invoices evenly and in order over 30 days. With 1000 of them, number 0 falls on
    // day 1 and number 999 on 1 + 29970 / 1000 = 30. The wider type keeps the product from
    // overflowing 32 bits.
    n.dia = 1 + static_cast<unsigned>(std::uint64_t{i} * 30 / parametros.nfe);
    n.serie = sorteio.por_mil(100) ? 2 : 1;
    n.n_nf = proximo_numero[n.serie - 1]++;
    n.c_nf = static_cast<std::uint32_t>(sorteio.entre(10000000, 99999999));
    // Componentes sempre no formato: montar não recusa.
    n.chave = std::string(Chave::montar({cnpj_emitente, 35, 2609, 55, n.serie, n.n_nf, 1, n.c_nf})->como_str());
    const std::size_t indice_cliente = sorteio.ate(clientes.size());
    // Without this mark the C100 would name a participant code that efd leaves out of the 0150
    // records.
    clientes_usados[indice_cliente] = true;
    n.dest = &clientes[indice_cliente];
    // Um emissor enxuto (um ERP de balcão): sem grupos opcionais, sem frete, pago por PIX.
    n.enxuta = sorteio.por_mil(120);
    // The state decides three things that have to agree: the rate, the CFOP family (5 inside SP, 6
    // outside) and idDest.
    n.interna = n.dest->uf->sigla == "SP";
    n.aliquota = n.dest->uf->aliquota;

    // Zero means that the size is drawn; a fixed size applies to lean invoices too.
    unsigned quantos = parametros.itens_por_nfe;
    if (quantos == 0) {
        static constexpr std::array<unsigned, 6> poucos{1, 1, 1, 2, 2, 3};
        quantos = n.enxuta ? sorteio.um_de(poucos) : quantidade_itens();
    }
    static constexpr std::array<std::string_view, 4> cfops_internos{"5102", "5102", "5102", "5101"};
    static constexpr std::array<std::string_view, 4> cfops_interestaduais{"6102", "6102", "6102", "6101"};
    std::string_view cfop_a, cfop_b;
    // The size test also keeps a one-item invoice from having its only CFOP replaced in
    // sortear_itens. Mixed invoices start with the resale CFOP.
    if (quantos >= 2 && sorteio.por_mil(300)) {
        cfop_a = n.interna ? "5102" : "6102";
        cfop_b = n.interna ? "5101" : "6101";
    } else {
        cfop_a = n.interna ? sorteio.um_de(cfops_internos) : sorteio.um_de(cfops_interestaduais);
    }
    // True for 5101 and 6101. Only the first CFOP counts, so a mixed invoice is described as
    // resale.
    n.venda_de_producao = cfop_a.ends_with("101");
    if (!n.enxuta) {
        const auto r = sorteio.ate(100);
        // Out of 100, 25 invoices get 0, 45 get 1 and 30 get 9. Only 0 puts a freight value on the
        // invoice.
        n.mod_frete = r < 25 ? 0 : r < 70 ? 1 : 9;
    }
    sortear_itens(quantos, cfop_a, cfop_b, n.aliquota, n.mod_frete == 0 ? sorteio.entre(2000, 60000) : 0);
    for (const ItemGerado& it : itens) {
        n.total.v_prod += it.v_prod;
        n.total.frete += it.frete;
        n.total.base += it.base;
        n.total.icms += it.icms;
        n.total.pis += it.pis;
        n.total.cofins += it.cofins;
        n.total.ibs_uf += it.ibs_uf;
        n.total.ibs_mun += it.ibs_mun;
        n.total.cbs += it.cbs;
    }
    // Products plus freight. The taxes are already contained in the prices, so they aren't added.
    n.v_nf = n.total.v_prod + n.total.frete;
    if (!n.enxuta) {
        const auto r = sorteio.ate(100);
        n.t_pag = r < 55 ? "15" : r < 80 ? "17" : r < 92 ? "03" : "01";
    }

    std::string& s = nota.xml;
    // The caller may pass the same object again, with the text of the previous invoice still in
    // it.
    s.clear();
    escrever_cabecalho(s, n);
    for (std::size_t k = 0; k < itens.size(); ++k) escrever_item(s, static_cast<unsigned>(k + 1), itens[k], n.enxuta);
    escrever_totais(s, n);
    escrever_transporte_e_pagamento(s, n);
    escrever_assinatura_e_protocolo(s, n);
    nota.nome = n.chave + "-procNFe.xml";
    // Has to come before escriturar: that call may draw a purchase, which overwrites the item list
    // the sum reads.
    somar(s, n);
    escriturar(n);
}

// Opens the document and writes identification, issuer and customer. It makes no draws, and it
// leaves infNFe, NFe and nfeProc open for escrever_assinatura_e_protocolo to close.
void GeradorMes::Estado::escrever_cabecalho(std::string& s, const NfeEmCurso& n) {
    const std::string dh = "2026-09-" + zeros(n.dia, 2) + "T10:00:00-03:00";
    const Participante& dest = *n.dest;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" xmlns=\"";
    s += ns_nfe;
    s += "\"><NFe xmlns=\"";
    s += ns_nfe;
    s += "\"><infNFe versao=\"4.00\" Id=\"NFe";
    s += n.chave;
    s += "\"><ide><cUF>35</cUF>";
    campo(s, "cNF", zeros(n.c_nf, 8));
    campo(s, "natOp", n.venda_de_producao ? "VENDA DE PRODUÇÃO DO ESTABELECIMENTO"
                                          : "VENDA DE MERCADORIA ADQUIRIDA OU RECEBIDA DE TERCEIROS");
    s += "<mod>55</mod>";
    campo(s, "serie", std::to_string(n.serie));
    campo(s, "nNF", std::to_string(n.n_nf));
    campo(s, "dhEmi", dh);
    campo(s, "dhSaiEnt", dh);
    s += "<tpNF>1</tpNF>";
    campo(s, "idDest", n.interna ? "1" : "2");
    s += "<cMunFG>3550308</cMunFG><tpImp>1</tpImp><tpEmis>1</tpEmis>";
    // The key has 44 digits, so position 43 is the last one, its check digit.
    campo(s, "cDV", std::string_view(n.chave).substr(43));
    s += "<tpAmb>1</tpAmb><finNFe>1</finNFe><indFinal>0</indFinal><indPres>9</indPres><indIntermed>0</indIntermed>"
         "<procEmi>0</procEmi><verProc>GESTAO-VAREJO 5.12.3</verProc></ide><emit>";
    campo(s, "CNPJ", cnpj_emitente);
    campo(s, "xNome", nome_emitente);
    if (!n.enxuta) campo(s, "xFant", fantasia_emitente);
    s += "<enderEmit><xLgr>RUA DOS PARECIS</xLgr><nro>1280</nro>";
    if (!n.enxuta) s += "<xCpl>DEPÓSITO 2</xCpl>";
    s += "<xBairro>BRÁS</xBairro><cMun>3550308</cMun><xMun>São Paulo</xMun><UF>SP</UF><CEP>03011000</CEP>"
         "<cPais>1058</cPais><xPais>BRASIL</xPais>";
    if (!n.enxuta) s += "<fone>1132209900</fone>";
    s += "</enderEmit>";
    campo(s, "IE", ie_emitente);
    s += "<CRT>3</CRT></emit><dest>";
    campo(s, "CNPJ", dest.cnpj);
    campo_escapado(s, "xNome", dest.nome);
    s += "<enderDest>";
    endereco(s, dest);
    if (!n.enxuta) campo(s, "fone", dest.fone);
    s += "</enderDest><indIEDest>1</indIEDest>";
    campo(s, "IE", dest.ie);
    if (!n.enxuta) campo(s, "email", dest.email);
    s += "</dest>";
}

// Writes the sums gathered from the rounded items, so a reader that adds up the items reaches
// these figures to the cent. Taxes the month doesn't use go out as fixed zeros.
void GeradorMes::Estado::escrever_totais(std::string& s, const NfeEmCurso& n) {
    const ItemGerado& t = n.total;
    s += "<total><ICMSTot>";
    campo_dinheiro(s, "vBC", t.base);
    campo_dinheiro(s, "vICMS", t.icms);
    s += "<vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP><vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST>"
         "<vFCPSTRet>0.00</vFCPSTRet>";
    campo_dinheiro(s, "vProd", t.v_prod);
    campo_dinheiro(s, "vFrete", t.frete);
    s += "<vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII><vIPI>0.00</vIPI><vIPIDevol>0.00</vIPIDevol>";
    campo_dinheiro(s, "vPIS", t.pis);
    campo_dinheiro(s, "vCOFINS", t.cofins);
    s += "<vOutro>0.00</vOutro>";
    campo_dinheiro(s, "vNF", n.v_nf);
    campo_dinheiro(s, "vTotTrib", t.icms + t.pis + t.cofins);
    s += "</ICMSTot>";
    if (!parametros.sem_ibscbs) {
        s += "<IBSCBSTot>";
        campo_dinheiro(s, "vBCIBSCBS", t.base);
        s += "<gIBS><gIBSUF><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib>";
        campo_dinheiro(s, "vIBSUF", t.ibs_uf);
        s += "</gIBSUF><gIBSMun><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib>";
        campo_dinheiro(s, "vIBSMun", t.ibs_mun);
        s += "</gIBSMun>";
        campo_dinheiro(s, "vIBS", t.ibs_uf + t.ibs_mun);
        s += "<vCredPres>0.00</vCredPres><vCredPresCondSus>0.00</vCredPresCondSus></gIBS><gCBS><vDif>0.00</vDif>"
             "<vDevTrib>0.00</vDevTrib>";
        campo_dinheiro(s, "vCBS", t.cbs);
        s += "<vCredPres>0.00</vCredPres><vCredPresCondSus>0.00</vCredPresCondSus></gCBS></IBSCBSTot>";
    }
    s += "</total>";
}

void GeradorMes::Estado::escrever_transporte_e_pagamento(std::string& s, const NfeEmCurso& n) {
    s += "<transp>";
    campo(s, "modFrete", std::to_string(n.mod_frete));
    // Without transport there is no carrier group and no draw for it.
    if (n.mod_frete != 9) {
        const std::size_t t = sorteio.ate(transportadoras.size());
        s += "<transporta>";
        campo(s, "CNPJ", cnpj_transportadoras[t]);
        campo(s, "xNome", transportadoras[t]);
        campo(s, "IE", ie_transportadoras[t]);
        s += "<xEnder>";
        s += sorteio.um_de(logradouros);
        s += ", ";
        numero(s, sorteio.entre(1, 2999));
        s += "</xEnder><xMun>São Paulo</xMun><UF>SP</UF></transporta><vol>";
        const std::uint64_t volumes = sorteio.entre(1, 59);
        const std::uint64_t liquido = volumes * sorteio.entre(800, 24999);  // gramas
        // Gross weight is 5% over net, in whole grams: 12000 g net gives 12600, written as 12.600
        // kg.
        const std::uint64_t bruto = liquido * 105 / 100;
        campo(s, "qVol", std::to_string(volumes));
        s += "<esp>CAIXA</esp><marca>AURORA</marca>";
        campo(s, "pesoL", std::to_string(liquido / 1000) + "." + zeros(liquido % 1000, 3));
        campo(s, "pesoB", std::to_string(bruto / 1000) + "." + zeros(bruto % 1000, 3));
        s += "</vol>";
    }
    s += "</transp>";
    const bool boleto = n.t_pag == "15";
    if (boleto) {
        // Weights again: half of these invoices have one instalment, a quarter two and a quarter
        // three.
        static constexpr std::array<std::uint64_t, 4> parcelamentos{1, 1, 2, 3};
        const std::uint64_t parcelas = sorteio.um_de(parcelamentos);
        const std::uint64_t parcela = n.v_nf / parcelas;
        s += "<cobr><fat>";
        campo(s, "nFat", zeros(n.n_nf, 6));
        campo_dinheiro(s, "vOrig", n.v_nf);
        s += "<vDesc>0.00</vDesc>";
        campo_dinheiro(s, "vLiq", n.v_nf);
        s += "</fat>";
        for (std::uint64_t d = 0; d < parcelas; ++d) {
            s += "<dup>";
            campo(s, "nDup", zeros(d + 1, 3));
            // Due on the day of issue in October, November and December. Days go up to 30, which
            // all three months have.
            campo(s, "dVenc", "2026-" + zeros(10 + d, 2) + "-" + zeros(n.dia, 2));
            // The last instalment absorbs the rounding: 10000 cents in three give 3333, 3333 and
            // 3334, so the sum equals the invoice total.
            campo_dinheiro(s, "vDup", d + 1 < parcelas ? parcela : n.v_nf - parcela * (parcelas - 1));
            s += "</dup>";
        }
        s += "</cobr>";
    }
    s += "<pag><detPag>";
    campo(s, "indPag", boleto ? "1" : "0");
    campo(s, "tPag", n.t_pag);
    campo_dinheiro(s, "vPag", n.v_nf);
    if (n.t_pag == "03") s += "<card><tpIntegra>2</tpIntegra></card>";
    s += "</detPag></pag>";
    // Lean and received invoices end here, with no additional information and no draws for it.
    if (n.enxuta) return;
    s += "<infAdic><infCpl>PEDIDO ";
    numero(s, sorteio.entre(100000, 999999));
    s += "; VENDEDOR ";
    com_zeros(s, sorteio.entre(1, 79), 3);
    s += "; Valor aproximado dos tributos: R$ ";
    s += texto_monetario_xml(n.total.icms + n.total.pis + n.total.cofins);
    s += " Fonte: IBPT";
    if (sorteio.por_mil(400)) {
        s += "; MERCADORIA CONFERIDA NO ATO DA ENTREGA. DIVERGÊNCIAS SÓ SERÃO ACEITAS EM ATÉ 48 HORAS DO "
             "RECEBIMENTO. CONSULTE A AUTENTICIDADE DESTA NOTA NO PORTAL NACIONAL DA NF-E.";
    }
    if (sorteio.por_mil(150)) {
        s += "; OBS: ENTREGAR NO ENDEREÇO";
        // Adds 10 to 119 drawn names to a minority of invoices, which stretches the upper end of
        // the file sizes. The count is drawn once, before the loop.
        for (auto k = sorteio.entre(10, 119); k > 0; --k) {
            s += ' ';
            s += sorteio.um_de(nomes_cliente);
        }
    }
    s += "</infCpl></infAdic><infRespTec>";
    campo(s, "CNPJ", cnpj_resp_tec);
    s += "<xContato>SUPORTE FISCAL</xContato><email>suporte@gestaovarejo.com.br</email>"
         "<fone>1140045678</fone></infRespTec>";
}

// Closes the document. The digest and the signature are drawn characters of plausible length, not
// computed over the content, so they can't be verified. Each invoice pays for these draws, lean
// and received ones included.
void GeradorMes::Estado::escrever_assinatura_e_protocolo(std::string& s, const NfeEmCurso& n) {
    std::string digest;
    // Kept in a variable because the same digest is written twice: in the signature and in the
    // protocol's digVal.
    base64(digest, sorteio, 20);
    s += "</infNFe><Signature xmlns=\"";
    s += ns_assinatura;
    s += "\"><SignedInfo><CanonicalizationMethod Algorithm=\"";
    s += c14n;
    s += "\"/><SignatureMethod Algorithm=\"";
    s += ns_assinatura;
    s += "rsa-sha1\"/><Reference URI=\"#NFe";
    s += n.chave;
    s += "\"><Transforms><Transform Algorithm=\"";
    s += ns_assinatura;
    s += "enveloped-signature\"/><Transform Algorithm=\"";
    s += c14n;
    s += "\"/></Transforms><DigestMethod Algorithm=\"";
    s += ns_assinatura;
    s += "sha1\"/>";
    campo(s, "DigestValue", digest);
    s += "</Reference></SignedInfo><SignatureValue>";
    base64(s, sorteio, 256);
    s += "</SignatureValue><KeyInfo><X509Data><X509Certificate>";
    s += certificado;
    s += "</X509Certificate></X509Data></KeyInfo></Signature></NFe>";
    const std::string n_prot = "135260" + std::to_string(sorteio.entre(100000000, 999999999));
    s += "<protNFe versao=\"4.00\"><infProt Id=\"ID";
    s += n_prot;
    s += "\"><tpAmb>1</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic>";
    campo(s, "chNFe", n.chave);
    // The drawn seconds place the authorization after the hour of issue on the same day.
    campo(s, "dhRecbto", "2026-09-" + zeros(n.dia, 2) + "T10:00:" + zeros(sorteio.entre(1, 58), 2) + "-03:00");
    campo(s, "nProt", n_prot);
    campo(s, "digVal", digest);
    s += "<cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe></nfeProc>";
}

// Adds an invoice to the control sums: key, number, each item value and the total, each ended by a
// line feed so that neighbouring values can't run together. A program that checks the hash must
// build exactly the same text.
void GeradorMes::Estado::somar(const std::string& xml, const NfeEmCurso& n) {
    std::uint64_t h = fnv1a_64("NFe" + n.chave + "\n" + std::to_string(n.n_nf) + "\n");
    for (const ItemGerado& it : itens) h = fnv1a_64(texto_monetario_xml(it.v_prod) + "\n", h);
    h = fnv1a_64(texto_monetario_xml(n.v_nf) + "\n", h);
    SomasXml& sx = somas_xml;
    // The hashes are added with unsigned wraparound, so the total doesn't depend on the order in
    // which the files are read.
    sx.hash += h;
    sx.arquivos += 1;
    sx.bytes += xml.size();
    sx.itens += itens.size();
    if (parametros.sem_ibscbs) sx.itens_sem_ibscbs += itens.size();
    sx.vnf_centavos += n.v_nf;
    // The first file sets the minimum outright; otherwise the initial value would take part in the
    // comparison.
    sx.menor = sx.arquivos == 1 ? xml.size() : std::min<std::uint64_t>(sx.menor, xml.size());
    sx.maior = std::max<std::uint64_t>(sx.maior, xml.size());
}

// C100 da venda e um C190 por CFOP, na ordem em que os CFOP aparecem; às vezes, uma compra.
void GeradorMes::Estado::escriturar(const NfeEmCurso& n) {
    const ItemGerado& t = n.total;
    const std::string z = "0,00";
    const std::string data = data_efd(n.dia);
    // The total, freight, base and taxes come from the same sums written in the XML, so book and
    // file match.
    bloco_c.registro({"C100", "1", "0", n.dest->codigo, "55", "00", std::to_string(n.serie), std::to_string(n.n_nf),
                      n.chave, data, data, texto_monetario_efd(n.v_nf), n.t_pag == "15" ? "1" : "0", z, z,
                      texto_monetario_efd(t.v_prod), std::to_string(n.mod_frete), texto_monetario_efd(t.frete), z, z,
                      texto_monetario_efd(t.base), texto_monetario_efd(t.icms), z, z, z, texto_monetario_efd(t.pis),
                      texto_monetario_efd(t.cofins), z, z});
    somas_efd.c100 += 1;
    somas_efd.vl_doc_centavos += n.v_nf;
    icms_debitos += t.icms;
    // Two places are enough because sortear_itens gives a sale at most two CFOPs. The rate is the
    // same for the whole invoice, so the CFOP alone separates the groups.
    std::array<GrupoCfop, 2> grupos{};
    std::size_t n_grupos = 0;
    for (const ItemGerado& it : itens) {
        std::size_t g = 0;
        while (g < n_grupos && grupos[g].cfop != it.cfop) ++g;
        // Reaching the end of the search means a new CFOP: it takes the next free place and g
        // already points to it.
        if (g == n_grupos) grupos[n_grupos++].cfop = it.cfop;
        grupos[g].opr += it.base;
        grupos[g].icms += it.icms;
    }
    for (std::size_t g = 0; g < n_grupos; ++g) {
        const std::string opr = texto_monetario_efd(grupos[g].opr);
        bloco_c.registro({"C190", "000", grupos[g].cfop, aliquota_efd(n.aliquota), opr, opr,
                          texto_monetario_efd(grupos[g].icms), z, z, z, z, ""});
        somas_efd.c190 += 1;
    }
    // Must stay the last step, because the purchase overwrites the item list used above. The draw
    // is made even when the chance is zero.
    if (sorteio.por_mil(parametros.entradas_por_mil)) escriturar_entrada(n.dia);
}

// Compra de um fornecedor (NF-e de terceiro, fora da pasta), com os itens em C170.
void GeradorMes::Estado::escriturar_entrada(unsigned dia) {
    const std::size_t indice = sorteio.ate(fornecedores.size());
    fornecedores_usados[indice] = true;
    const Participante& forn = fornecedores[indice];
    const bool interna = forn.uf->sigla == "SP";
    const std::string_view cfop = interna ? "1102" : "2102";
    const auto n_nf = static_cast<std::uint32_t>(sorteio.entre(1000, 999999));
    const auto c_nf = static_cast<std::uint32_t>(sorteio.entre(10000000, 99999999));
    const auto chave = Chave::montar({forn.cnpj, forn.uf->c_uf, 2609, 55, 1, n_nf, 1, c_nf});
    // Replaces the items of the sale. With a single CFOP and no freight, the base of each item
    // equals its value, so the sum of the values serves as both total and base.
    sortear_itens(static_cast<unsigned>(sorteio.entre(1, 8)), cfop, {}, forn.uf->aliquota, 0);
    std::uint64_t total = 0, icms = 0, pis = 0, cofins = 0;
    for (const ItemGerado& it : itens) {
        total += it.v_prod;
        icms += it.icms;
        pis += it.pis;
        cofins += it.cofins;
    }
    // The document is dated up to two days before it is booked: booked on day 3, it is from day 1,
    // 2 or 3. Days 1 and 2 keep the same date, so it never falls in the month before.
    const unsigned dia_doc = dia > 2 ? dia - static_cast<unsigned>(sorteio.ate(3)) : dia;
    const std::string z = "0,00";
    const std::string vl = texto_monetario_efd(total);
    bloco_c.registro({"C100", "0", "1", forn.codigo, "55", "00", "1", std::to_string(n_nf), chave->como_str(),
                      data_efd(dia_doc), data_efd(dia), vl, "1", z, z, vl, "1", z, z, z, vl,
                      texto_monetario_efd(icms), z, z, z, texto_monetario_efd(pis), texto_monetario_efd(cofins), z, z});
    somas_efd.c100 += 1;
    somas_efd.vl_doc_centavos += total;
    icms_creditos += icms;
    const std::string aliquota = aliquota_efd(forn.uf->aliquota);
    for (std::size_t k = 0; k < itens.size(); ++k) {
        const ItemGerado& it = itens[k];
        // The index is the distance from the start of the vector. The mark makes efd write the
        // 0200 record that this C170 refers to.
        produtos_usados[static_cast<std::size_t>(it.produto - produtos.data())] = true;
        const std::string v = texto_monetario_efd(it.v_prod);
        bloco_c.registro({"C170", std::to_string(k + 1), it.produto->codigo, "", quantidade_efd(it.quantidade),
                          it.produto->base->unidade, v, z, "0", "000", cfop, "1102", v, aliquota,
                          texto_monetario_efd(it.icms), z, z, z, "0", "", "", "", "", "", "50", v, "1,6500", "", "",
                          texto_monetario_efd(it.pis), "50", v, "7,6000", "", "", texto_monetario_efd(it.cofins),
                          "1.1.02.01.0001", ""});
    }
    bloco_c.registro({"C190", "000", cfop, aliquota, vl, vl, texto_monetario_efd(icms), z, z, z, z, ""});
    somas_efd.c190 += 1;
    // Decides whether this purchase also gets an XML, using the separate generator so that the
    // main sequence isn't touched.
    if (parametros.recebidas_por_mil == 0 || !sorteio_recebidas.por_mil(parametros.recebidas_por_mil)) return;
    NfeEmCurso n;
    // The date of the document, not of the booking, so that the XML agrees with the C100.
    n.dia = dia_doc;
    n.n_nf = n_nf;
    n.c_nf = c_nf;
    n.chave = std::string(chave->como_str());
    // Lean mode suits a supplier's file: the shared writers then leave out the optional groups.
    n.enxuta = true;
    n.interna = interna;
    n.aliquota = forn.uf->aliquota;
    for (const ItemGerado& it : itens) {
        n.total.v_prod += it.v_prod;
        n.total.base += it.base;
        n.total.icms += it.icms;
        n.total.pis += it.pis;
        n.total.cofins += it.cofins;
        n.total.ibs_uf += it.ibs_uf;
        n.total.ibs_mun += it.ibs_mun;
        n.total.cbs += it.cbs;
    }
    n.v_nf = total;
    // The shared writers always draw from sorteio. Swapping the generators makes them use the
    // second sequence, and the swap back resumes the main one where it stopped; one without the
    // other would change every later sale.
    std::swap(sorteio, sorteio_recebidas);
    escrever_recebida(n, forn);
    std::swap(sorteio, sorteio_recebidas);
}

// A NF-e da compra como o fornecedor a emitiu: ele no emitente, a empresa no destinatário, os
// itens com o CFOP da venda dele (5102 ou 6102) e os valores que a EFD escriturou.
void GeradorMes::Estado::escrever_recebida(const NfeEmCurso& n, const Participante& forn) {
    const std::string dh = "2026-09-" + zeros(n.dia, 2) + "T08:30:00-03:00";
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" xmlns=\"";
    s += ns_nfe;
    s += "\"><NFe xmlns=\"";
    s += ns_nfe;
    s += "\"><infNFe versao=\"4.00\" Id=\"NFe";
    s += n.chave;
    s += "\"><ide>";
    campo(s, "cUF", std::to_string(forn.uf->c_uf));
    campo(s, "cNF", zeros(n.c_nf, 8));
    s += "<natOp>VENDA DE MERCADORIA</natOp><mod>55</mod><serie>1</serie>";
    campo(s, "nNF", std::to_string(n.n_nf));
    campo(s, "dhEmi", dh);
    campo(s, "dhSaiEnt", dh);
    s += "<tpNF>1</tpNF>";
    campo(s, "idDest", n.interna ? "1" : "2");
    campo(s, "cMunFG", std::to_string(forn.cidade->c_mun));
    s += "<tpImp>1</tpImp><tpEmis>1</tpEmis>";
    campo(s, "cDV", std::string_view(n.chave).substr(43));
    s += "<tpAmb>1</tpAmb><finNFe>1</finNFe><indFinal>0</indFinal><indPres>9</indPres><indIntermed>0</indIntermed>"
         "<procEmi>0</procEmi><verProc>FATURA FACIL 2.4</verProc></ide><emit>";
    campo(s, "CNPJ", forn.cnpj);
    campo_escapado(s, "xNome", forn.nome);
    s += "<enderEmit>";
    endereco(s, forn);
    s += "</enderEmit>";
    campo(s, "IE", forn.ie);
    s += "<CRT>3</CRT></emit><dest>";
    campo(s, "CNPJ", cnpj_emitente);
    campo(s, "xNome", nome_emitente);
    s += "<enderDest><xLgr>RUA DOS PARECIS</xLgr><nro>1280</nro><xBairro>BRÁS</xBairro><cMun>3550308</cMun>"
         "<xMun>São Paulo</xMun><UF>SP</UF><CEP>03011000</CEP><cPais>1058</cPais><xPais>BRASIL</xPais></enderDest>"
         "<indIEDest>1</indIEDest>";
    campo(s, "IE", ie_emitente);
    s += "</dest>";
    const std::string_view cfop = n.interna ? "5102" : "6102";
    for (std::size_t k = 0; k < itens.size(); ++k) {
        // Works on a copy so that the shared list keeps the purchase CFOP; only the CFOP differs
        // between the two views of the operation.
        ItemGerado item = itens[k];
        item.cfop = cfop;
        escrever_item(s, static_cast<unsigned>(k + 1), item, n.enxuta);
    }
    escrever_totais(s, n);
    escrever_transporte_e_pagamento(s, n);
    escrever_assinatura_e_protocolo(s, n);
    // Received files count in the sums like the sales, so the number of files can exceed the
    // number of invoices asked for.
    somar(s, n);
    recebida = NfeGerada{n.chave + "-procNFe.xml", std::move(s)};
}

// The state lives behind a pointer, so the header needs only its name.
GeradorMes::GeradorMes(const ParametrosMes& parametros) : estado_(std::make_unique<Estado>(parametros)) {}
// Defined here because destroying the pointer needs the complete Estado type.
GeradorMes::~GeradorMes() = default;

bool GeradorMes::proxima(NfeGerada& nota) {
    // Checked before the end of the month, otherwise the purchase that came with the last sale
    // would never be delivered.
    if (estado_->recebida) {
        nota = std::move(*estado_->recebida);
        estado_->recebida.reset();
        return true;
    }
    if (estado_->feitas >= estado_->parametros.nfe) return false;
    estado_->escrever_nfe(nota);
    return true;
}

// Both functions return references into the generator's state, valid while it lives. The file sums
// are complete once proxima has returned false; bytes and linhas of the EFD are set only by efd.
const SomasXml& GeradorMes::somas_xml() const { return estado_->somas_xml; }
const SomasEfd& GeradorMes::somas_efd() const { return estado_->somas_efd; }

// Assembles the file in block order: 0, B, C, D, E, G, H, K, 1 and 9. It runs after the last
// invoice, because the registers of block 0 depend on what the month used, although they come
// before block C.
std::string GeradorMes::efd() {
    Estado& e = *estado_;
    const std::string z = "0,00";
    EscritaEfd efd;
    efd.registro({"0000", "020", "0", "01092026", "30092026", nome_emitente, e.cnpj_emitente, "", "SP", e.ie_emitente,
                  "3550308", "", "", "A", "1"});
    efd.registro({"0001", "0"});
    efd.registro({"0005", fantasia_emitente, "03011000", "RUA DOS PARECIS", "1280", "DEPÓSITO 2", "BRÁS",
                  "1132209900", "", "fiscal@auroraalimentos.com.br"});
    efd.registro({"0100", "LUÍZA HELENA DE ASSUNÇÃO", "31862459072", "1SP245871O3", "", "04547004",
                  "RUA FUNCHAL", "411", "CONJUNTO 52", "VILA OLÍMPIA", "1130457788", "",
                  "contabil@assuncaocontabil.com.br", "3550308"});
    auto participantes = [&](const std::vector<Participante>& lista, const std::vector<bool>& usados) {
        for (std::size_t i = 0; i < lista.size(); ++i) {
            // Only participants that appear in some C100 are registered.
            if (!usados[i]) continue;
            const Participante& p = lista[i];
            efd.registro({"0150", p.codigo, p.nome, "01058", p.cnpj, "", p.ie, std::to_string(p.cidade->c_mun), "",
                          p.logradouro, p.numero, "", p.bairro});
        }
    };
    participantes(e.clientes, e.clientes_usados);
    participantes(e.fornecedores, e.fornecedores_usados);
    for (auto [unidade, descricao] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"CX", "CAIXA"}, {"FD", "FARDO"}, {"KG", "QUILOGRAMA"}, {"PCT", "PACOTE"}, {"UN", "UNIDADE"}}) {
        efd.registro({"0190", unidade, descricao});
    }
    for (std::size_t i = 0; i < e.produtos.size(); ++i) {
        if (!e.produtos_usados[i]) continue;
        const Produto& p = e.produtos[i];
        efd.registro({"0200", p.codigo, p.nome, p.ean, "", p.base->unidade, "00", p.base->ncm, "",
                      p.base->ncm.substr(0, 2), "", "18,00", p.base->cest});
    }
    // The closing record counts itself, and its argument is evaluated before the line is added,
    // hence the + 1.
    efd.registro({"0990", std::to_string(efd.linhas() + 1)});
    efd.registro({"B001", "1"});
    efd.registro({"B990", "2"});

    // O bloco C já está escrito; entra inteiro, com as suas contagens.
    e.bloco_c.registro({"C990", std::to_string(e.bloco_c.linhas() + 1)});
    efd.texto() += e.bloco_c.texto();
    std::vector<std::pair<std::string, std::size_t>> contagens = efd.contagens();
    // The counts are joined in the same order as the text, so the 9900 lines follow the order of
    // the file.
    contagens.insert(contagens.end(), e.bloco_c.contagens().begin(), e.bloco_c.contagens().end());
    std::size_t linhas = efd.linhas() + e.bloco_c.linhas();
    // Releases the block, already copied into the result. From here on the generator has no
    // bookkeeping left to write again.
    e.bloco_c = EscritaEfd{};

    EscritaEfd resto;
    // At most one of the two is above zero, and the comparison keeps the unsigned subtraction from
    // wrapping. Debits of 1000 and credits of 1500 give nothing due and 500 carried forward.
    const std::uint64_t saldo = e.icms_debitos > e.icms_creditos ? e.icms_debitos - e.icms_creditos : 0;
    const std::uint64_t credor = e.icms_creditos > e.icms_debitos ? e.icms_creditos - e.icms_debitos : 0;
    resto.registro({"D001", "1"});
    resto.registro({"D990", "2"});
    resto.registro({"E001", "0"});
    resto.registro({"E100", "01092026", "30092026"});
    resto.registro({"E110", texto_monetario_efd(e.icms_debitos), z, z, z, texto_monetario_efd(e.icms_creditos), z, z,
                    z, z, texto_monetario_efd(saldo), z, texto_monetario_efd(saldo), texto_monetario_efd(credor), z});
    resto.registro({"E116", "000", texto_monetario_efd(saldo), "10102026", "046-2", "", "", "",
                    "ICMS próprio – operações do mês", "092026"});
    // The closing counts of these short blocks are written by hand: E has E001, E100, E110, E116
    // and this line. Adding a record means changing the number.
    resto.registro({"E990", "5"});
    for (std::string_view bloco : {"G", "H", "K"}) {
        resto.registro({std::string(bloco) + "001", "1"});
        resto.registro({std::string(bloco) + "990", "2"});
    }
    resto.registro({"1001", "0"});
    resto.registro({"1010", "N", "N", "N", "N", "N", "N", "N", "N", "N", "N", "N", "N", "N"});
    resto.registro({"1990", "3"});
    efd.texto() += resto.texto();
    contagens.insert(contagens.end(), resto.contagens().begin(), resto.contagens().end());
    linhas += resto.linhas();

    // Bloco 9: um 9900 por registro presente, inclusive os do próprio bloco 9.
    EscritaEfd bloco_9;
    bloco_9.registro({"9001", "0"});
    // Entered ahead of time with a count of 1, because the 9900 lines must also list the records
    // of this block, some not written yet.
    for (std::string_view reg : {"9001", "9900", "9990", "9999"}) contagens.emplace_back(std::string(reg), 1);
    // Of the four just added, 9900 is the third from the end. There is one 9900 line per entry, so
    // its own count is the size of the list: 30 earlier records plus these four give 34.
    contagens[contagens.size() - 3].second = contagens.size();  // 9900
    for (const auto& [reg, quantos] : contagens) bloco_9.registro({"9900", reg, std::to_string(quantos)});
    // Counts this line and the 9999 still to come. With 34 lines of 9900 and the 9001 there are 35
    // so far, so it says 37.
    bloco_9.registro({"9990", std::to_string(bloco_9.linhas() + 2)});
    // The block now includes the 9990, and the + 1 stands for the 9999, which holds the line count
    // of the whole file, itself included.
    linhas += bloco_9.linhas() + 1;
    bloco_9.registro({"9999", std::to_string(linhas)});
    efd.texto() += bloco_9.texto();

    // Converted only at the end, since the pieces are built in UTF-8. The size is taken after it,
    // because accented letters shrink to one byte.
    std::string bytes = utf8_para_windows_1252(efd.texto());
    e.somas_efd.bytes = bytes.size();
    e.somas_efd.linhas = linhas;
    return bytes;
}

// Passing an earlier result as h continues the hash, as if the two texts had been joined; somar
// relies on this to feed the fields one at a time.
std::uint64_t fnv1a_64(std::string_view bytes, std::uint64_t h) {
    // The cast stops bytes above 127 from being sign-extended into the upper bits. The
    // multiplication wraps modulo 2 to the 64, as FNV-1a intends.
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return h;
}

std::string utf8_para_windows_1252(std::string_view texto) {
    // A tabela inversa sai da tabela do Windows-1252 de core/: um só lugar para ela.
    static const std::vector<std::pair<char32_t, char>> inversa = [] {
        // Built once, on the first call. Only the upper half is needed, as ASCII is copied
        // directly, and sorting by code point is what makes the binary search below valid.
        std::vector<std::pair<char32_t, char>> t;
        for (unsigned b = 0x80; b <= 0xFF; ++b) t.emplace_back(windows_1252[b], static_cast<char>(b));
        std::sort(t.begin(), t.end());
        return t;
    }();
    std::string saida;
    saida.reserve(texto.size());
    for (std::size_t i = 0; i < texto.size();) {
        const CaractereUtf8 lido = decodificar_utf8(texto, i);
        // Advances by what the decoder consumed, for an invalid sequence too, so the loop depends
        // on that size never being zero.
        i += lido.tamanho;
        if (lido.valido && lido.c < 0x80) {
            saida += static_cast<char>(lido.c);
            continue;
        }
        const auto it = std::lower_bound(inversa.begin(), inversa.end(), lido.c,
                                         [](const std::pair<char32_t, char>& par, char32_t v) { return par.first < v; });
        // Each character becomes one byte: an ã (U+00E3) turns into E3. An invalid sequence, or a
        // character the code page lacks, becomes a question mark instead of stopping the
        // conversion.
        saida += lido.valido && it != inversa.end() && it->first == lido.c ? it->second : '?';
    }
    return saida;
}

}  // namespace conferix
