#pragma once
// Leitor da EFD ICMS/IPI: bytes do arquivo -> 0000, C100 (com seus C190), QTD_LIN do 9999
// e os valores ilegíveis, entregues a um destino ou guardados todos no ArquivoEfd. Estrito
// na estrutura, tolerante nos valores.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/valores.hpp"

namespace conferix {

struct DataEfd {
    std::uint16_t ano = 0;
    std::uint8_t mes = 1;
    std::uint8_t dia = 1;

    std::string iso() const;          // AAAA-MM-DD
    std::string competencia() const;  // AAAA-MM
    bool operator==(const DataEfd&) const = default;
};

// A data AAAA-MM-DD de DataEfd::iso() sem alocar: a de cada C100 decide a vigência da regra e
// se compara; o texto só se monta com achado.
class DataIso {
public:
    explicit DataIso(const DataEfd& data);
    operator std::string_view() const { return {texto_, sizeof texto_}; }

private:
    char texto_[10];
};

struct Registro0000 {
    std::string cod_ver;
    std::uint8_t cod_fin = 0;
    DataEfd dt_ini;
    DataEfd dt_fin;
    std::string nome;
    std::optional<std::string> cnpj;
    std::optional<std::string> cpf;
    std::string uf;
    std::string ie;
    std::string cod_mun;
    std::string ind_perfil;  // o primeiro caractere do campo (UTF-8)
    std::uint8_t ind_ativ = 0;

    bool operator==(const Registro0000&) const = default;
};

// Participante do 0150: o que a conciliação usa e o nome, que a planilha mostra.
struct Registro0150 {
    std::string cod_part;
    std::optional<std::string> cnpj;
    std::optional<std::string> cpf;
    std::string nome = {};  // vazio quando não veio

    bool operator==(const Registro0150&) const = default;
};

struct RegistroC190 {
    std::string cst_icms;
    std::string cfop;
    std::optional<ValorDecimal> aliq_icms;
    ValorDecimal vl_opr;
    ValorDecimal vl_bc_icms;
    ValorDecimal vl_icms;

    bool operator==(const RegistroC190&) const = default;
};

struct RegistroC100 {
    std::uint8_t ind_oper = 0;
    std::uint8_t ind_emit = 0;
    std::optional<std::string> cod_part;
    std::string cod_mod;
    SituacaoDocumento situacao;
    std::optional<std::string> ser;
    std::uint32_t num_doc = 0;
    std::optional<std::string> chv_nfe;
    std::optional<DataEfd> dt_doc;
    std::optional<DataEfd> dt_e_s;
    std::optional<ValorDecimal> vl_doc;
    std::optional<ValorDecimal> vl_bc_icms;
    std::optional<ValorDecimal> vl_icms;
    std::optional<ValorDecimal> vl_icms_st;
    std::optional<ValorDecimal> vl_ipi;
    std::vector<RegistroC190> c190;

    bool operator==(const RegistroC100&) const = default;
};

struct ArquivoEfd {
    Registro0000 registro_0000;
    std::vector<Registro0150> participantes;
    std::vector<RegistroC100> c100;
    std::vector<ValorInvalido> valores_invalidos;
    std::optional<std::uint32_t> qtd_lin;

    // Ano e mês de DT_FIN, "AAAA-MM".
    std::string competencia() const { return registro_0000.dt_fin.competencia(); }

    bool operator==(const ArquivoEfd&) const = default;
};

namespace erro_efd {
struct Vazio {
    bool operator==(const Vazio&) const = default;
};
struct PrimeiraLinhaNao0000 {
    std::string encontrado;
    bool operator==(const PrimeiraLinhaNao0000&) const = default;
};
struct Registro0000Repetido {
    std::size_t linha;
    bool operator==(const Registro0000Repetido&) const = default;
};
struct PoucosCampos {
    std::string reg;
    std::size_t linha;
    std::size_t esperado;
    std::size_t encontrado;
    bool operator==(const PoucosCampos&) const = default;
};
struct CampoObrigatorioVazio {
    std::string reg;
    std::size_t linha;
    std::string_view campo;  // literal do programa
    bool operator==(const CampoObrigatorioVazio&) const = default;
};
struct CampoInvalido {
    std::string_view campo;  // literal do programa
    std::string valor;
    std::string_view motivo;  // literal do programa
    bool operator==(const CampoInvalido&) const = default;
};
struct C190SemC100 {
    std::size_t linha;
    bool operator==(const C190SemC100&) const = default;
};
// Uma linha maior que maximo_linha_efd (um arquivo que não é EFD, ou danificado).
struct LinhaLonga {
    std::size_t linha;
    bool operator==(const LinhaLonga&) const = default;
};
// O arquivo acabou sem o 9999 (cortado): `linha` é a última linha com registro.
struct SemRegistro9999 {
    std::size_t linha;
    bool operator==(const SemRegistro9999&) const = default;
};
}  // namespace erro_efd

// Uma linha da EFD tem poucas centenas de caracteres; uma maior que isto é um erro, e a
// leitura aos pedaços não a guarda inteira.
inline constexpr std::size_t maximo_linha_efd = std::size_t{4} << 20;

struct ErroEfd {
    std::variant<erro_efd::Vazio, erro_efd::PrimeiraLinhaNao0000, erro_efd::Registro0000Repetido,
                 erro_efd::PoucosCampos, erro_efd::CampoObrigatorioVazio, erro_efd::CampoInvalido,
                 erro_efd::C190SemC100, erro_efd::LinhaLonga, erro_efd::SemRegistro9999>
        tipo;

    std::string mensagem() const;
    bool operator==(const ErroEfd&) const = default;
};

std::expected<ArquivoEfd, ErroEfd> ler_efd(std::string_view bytes);

// Quem recebe a EFD à medida que ela é lida: os registros na ordem do arquivo, cada um já
// conferido. A leitura para no primeiro erro, e o que foi entregue até ali não vale nada:
// quem precisa do arquivo inteiro confere primeiro. ArquivoEfd é um destino que guarda tudo;
// o Bloco B guarda só o índice da escrituração, e o inspecionar-efd não guarda nada.
class DestinoEfd {
public:
    virtual ~DestinoEfd() = default;
    // Quantos C100 o arquivo parece ter, antes do primeiro registro, para reservar espaço.
    virtual void prever_c100(std::size_t quantidade) { (void)quantidade; }
    virtual void registro_0000(Registro0000&& registro) = 0;
    virtual void registro_0150(Registro0150&& registro) { (void)registro; }
    // Sem os C190, que chegam em seguida, cada um do último C100 entregue.
    virtual void c100(RegistroC100&& registro) = 0;
    // A linha do arquivo (a partir de 1) do C100 entregue logo em seguida.
    virtual void linha_do_proximo_c100(std::size_t linha) { (void)linha; }
    virtual void c190(RegistroC190&& registro) = 0;
    // A linha do arquivo do C190 entregue logo em seguida.
    virtual void linha_do_proximo_c190(std::size_t linha) { (void)linha; }
    // A cada 9999: QTD_LIN, ausente quando ilegível.
    virtual void qtd_lin(std::optional<std::uint32_t> quantidade) { (void)quantidade; }
    // Cada valor ilegível, na ordem em que os campos são lidos: os valores, o COD_SIT e as
    // datas do C100 (DT_DOC, DT_E_S), que chegam antes do seu registro.
    virtual void valor_invalido(ValorInvalido&& valor) { (void)valor; }
    // No fim de um arquivo sem nenhum 9999 (cortado no meio): `erro` diz a última linha com
    // registro. Quem precisa do arquivo inteiro (a conciliação) o recusa; quem só mostra, avisa.
    virtual void sem_9999(const ErroEfd& erro) { (void)erro; }
};

std::expected<void, ErroEfd> ler_efd(std::string_view bytes, DestinoEfd& destino);

// Livros do SPED que às vezes chegam no lugar da EFD ICMS/IPI.
enum class OutroLivroSped { EfdContribuicoes, Ecd, Ecf };

// O livro que o arquivo parece ser pelo registro 0000 da primeira linha significativa: ECD e
// ECF trazem "LECD" e "LECF" no segundo campo; a EFD-Contribuições, TIPO_ESCRIT (0 ou 1) no
// terceiro e DT_INI e DT_FIN no sexto e no sétimo, onde a EFD ICMS/IPI tem NOME e CNPJ.
// Ausente para a EFD ICMS/IPI e para o que não se reconhece. Só o começo do arquivo é lido,
// os primeiros bytes_para_reconhecer_livro (o 0000 de qualquer desses livros tem poucas
// centenas de caracteres).
inline constexpr std::size_t bytes_para_reconhecer_livro = 16 * 1024;
std::optional<OutroLivroSped> reconhecer_outro_livro(std::string_view bytes);

// O mesmo, ficando com os bytes. Sem marca de ordem (Windows-1252) cada linha é decodificada
// na hora, sem cópia do arquivo; quando a decodificação gera uma cópia (UTF-16, UTF-8 com
// marca e bytes inválidos), os originais são liberados antes da leitura dos registros.
std::expected<ArquivoEfd, ErroEfd> ler_efd_liberando(std::string bytes);
std::expected<void, ErroEfd> ler_efd_liberando(std::string bytes, DestinoEfd& destino);

// A EFD lida aos pedaços, sem o arquivo inteiro na memória: `ler(dados, n)` põe em `dados` até
// `n` bytes seguintes do arquivo e devolve quantos, 0 no fim (quem lê guarda o seu próprio
// erro e também devolve 0). Os mesmos registros, valores e erros de ler_efd sobre o arquivo
// inteiro, salvo a previsão dos C100, que pediria outra passada. Com marca de ordem de bytes
// (UTF-8 com marca, UTF-16) o arquivo é juntado e decodificado inteiro.
using LerPedacoEfd = std::function<std::size_t(char* dados, std::size_t n)>;
std::expected<void, ErroEfd> ler_efd_aos_pedacos(const LerPedacoEfd& ler, DestinoEfd& destino);
std::expected<ArquivoEfd, ErroEfd> ler_efd_aos_pedacos(const LerPedacoEfd& ler);

}  // namespace conferix
