#include "report/relatorio.hpp"

#include <xlsxwriter.h>

#include <array>
#include <initializer_list>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

namespace conferix {

std::string ErroRelatorio::mensagem() const {
    return "erro ao gerar o XLSX: " + mensagem_gravador;
}

namespace {

namespace fs = std::filesystem;

constexpr const char* formato_numero_moeda = "\"R$\" #,##0.00";
constexpr lxw_color_t azul_cabecalho = 0x1F3864;

std::string texto_sistema(int codigo) {
    return std::generic_category().message(codigo);
}

// Mensagens em português para as falhas que o usuário pode de fato encontrar; as demais
// ficam com o texto do próprio gravador.
std::string mensagem_do_gravador(lxw_error erro, int erro_sistema) {
    auto com_sistema = [erro_sistema](std::string texto) {
        if (erro_sistema != 0) texto += ": " + texto_sistema(erro_sistema);
        return texto;
    };
    switch (erro) {
        case LXW_ERROR_MEMORY_MALLOC_FAILED:
            return "memória insuficiente";
        case LXW_ERROR_CREATING_XLSX_FILE:
            return com_sistema("não foi possível criar o arquivo");
        case LXW_ERROR_CREATING_TMPFILE:
            return com_sistema("não foi possível criar um arquivo temporário");
        case LXW_ERROR_READING_TMPFILE:
            return com_sistema("não foi possível ler um arquivo temporário");
        case LXW_ERROR_ZIP_FILE_OPERATION:
        case LXW_ERROR_ZIP_PARAMETER_ERROR:
        case LXW_ERROR_ZIP_BAD_ZIP_FILE:
        case LXW_ERROR_ZIP_INTERNAL_ERROR:
        case LXW_ERROR_ZIP_FILE_ADD:
        case LXW_ERROR_ZIP_CLOSE:
            return "falha ao gravar o conteúdo compactado do arquivo";
        case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
            return "texto maior que o limite de 32767 caracteres de uma célula";
        case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
            return "linha ou coluna além dos limites da planilha";
        default:
            return lxw_strerror(erro);
    }
}

ErroRelatorio erro_relatorio(lxw_error erro, int erro_sistema = 0) {
    return ErroRelatorio{mensagem_do_gravador(erro, erro_sistema)};
}

// Falhas certas de criação do arquivo, vistas antes de entregar o caminho ao gravador: assim
// a mensagem sai em português e o gravador não escreve a sua, em inglês, no stderr.
std::optional<std::error_code> impedimento_de_criacao(const fs::path& caminho) {
    std::error_code ec;
    if (fs::is_directory(caminho, ec)) return std::make_error_code(std::errc::is_a_directory);
    const fs::path pasta = caminho.parent_path();
    if (pasta.empty()) return std::nullopt;
    const fs::file_status estado = fs::status(pasta, ec);
    if (estado.type() == fs::file_type::not_found) {
        return ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (fs::exists(estado) && !fs::is_directory(estado)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    return std::nullopt;
}

// Soma exata dos valores de uma severidade, pronta para a célula. O estouro da mantissa de
// 96 bits exige escalas longas somadas a valores altos, ou totais acima de ~7,9e26: aí a soma
// é refeita com as parcelas arredondadas a duas casas (a precisão que a célula mostra) e, se
// nem assim couber, feita em double, que já é o tipo da célula.
double total_para_celula(const std::vector<Decimal>& valores) {
    auto somar = [&valores](bool arredondar) -> std::optional<Decimal> {
        Decimal soma;
        for (const Decimal& valor : valores) {
            auto parcial = soma.somar(arredondar ? valor.arredondado_duas_casas() : valor);
            if (!parcial) return std::nullopt;
            soma = *parcial;
        }
        return soma;
    };
    if (auto exata = somar(false)) return exata->arredondado_duas_casas().para_double();
    if (auto arredondada = somar(true)) return arredondada->arredondado_duas_casas().para_double();
    double soma = 0.0;
    for (const Decimal& valor : valores) soma += valor.arredondado_duas_casas().para_double();
    return soma;
}

double valor_para_celula(const Decimal& valor) {
    return valor.arredondado_duas_casas().para_double();
}

struct Formatos {
    lxw_format* titulo = nullptr;
    lxw_format* cabecalho = nullptr;
    lxw_format* negrito = nullptr;
    lxw_format* moeda = nullptr;
    lxw_format* cabecalho_moeda = nullptr;
};

void aplicar_cabecalho(lxw_format* formato) {
    format_set_bold(formato);
    format_set_font_color(formato, LXW_COLOR_WHITE);
    format_set_pattern(formato, LXW_PATTERN_SOLID);
    format_set_bg_color(formato, azul_cabecalho);
}

// Dono do lxw_workbook até o fechamento; guarda o primeiro erro do gravador e ignora as
// escritas seguintes, que de todo modo não chegariam ao disco.
class Livro {
public:
    explicit Livro(const std::string& caminho) : livro_(workbook_new(caminho.c_str())) {
        if (!livro_) {
            erro_ = LXW_ERROR_MEMORY_MALLOC_FAILED;
            return;
        }
        formatos_.titulo = novo_formato();
        formatos_.cabecalho = novo_formato();
        formatos_.negrito = novo_formato();
        formatos_.moeda = novo_formato();
        formatos_.cabecalho_moeda = novo_formato();
        if (!ok()) return;
        format_set_bold(formatos_.titulo);
        format_set_font_size(formatos_.titulo, 13);
        aplicar_cabecalho(formatos_.cabecalho);
        format_set_bold(formatos_.negrito);
        format_set_num_format(formatos_.moeda, formato_numero_moeda);
        aplicar_cabecalho(formatos_.cabecalho_moeda);
        format_set_align(formatos_.cabecalho_moeda, LXW_ALIGN_RIGHT);
        format_set_num_format(formatos_.cabecalho_moeda, formato_numero_moeda);
    }

    ~Livro() {
        if (livro_) lxw_workbook_free(livro_);
    }

    Livro(const Livro&) = delete;
    Livro& operator=(const Livro&) = delete;

    bool ok() const { return erro_ == LXW_NO_ERROR; }
    const Formatos& formatos() const { return formatos_; }

    // nullptr depois de um erro; as operações da aba aceitam e ignoram.
    lxw_worksheet* nova_aba(const char* nome) {
        if (!ok()) return nullptr;
        lxw_worksheet* aba = workbook_add_worksheet(livro_, nome);
        if (!aba) {
            const lxw_error motivo = workbook_validate_sheet_name(livro_, nome);
            erro_ = motivo != LXW_NO_ERROR ? motivo : LXW_ERROR_MEMORY_MALLOC_FAILED;
        }
        return aba;
    }

    void texto(lxw_worksheet* aba, lxw_row_t linha, lxw_col_t coluna, const std::string& valor,
               lxw_format* formato = nullptr) {
        if (ok()) anotar(worksheet_write_string(aba, linha, coluna, valor.c_str(), formato));
    }

    void numero(lxw_worksheet* aba, lxw_row_t linha, lxw_col_t coluna, double valor,
                lxw_format* formato = nullptr) {
        if (ok()) anotar(worksheet_write_number(aba, linha, coluna, valor, formato));
    }

    void larguras(lxw_worksheet* aba, std::initializer_list<double> larguras) {
        lxw_col_t coluna = 0;
        for (double largura : larguras) {
            if (ok()) anotar(worksheet_set_column(aba, coluna, coluna, largura, nullptr));
            ++coluna;
        }
    }

    void congelar_linhas(lxw_worksheet* aba, lxw_row_t linhas) {
        if (ok()) worksheet_freeze_panes(aba, linhas, 0);
    }

    std::expected<void, ErroRelatorio> salvar(const fs::path& caminho) {
        if (!ok()) return std::unexpected(erro_relatorio(erro_));
        if (auto impedimento = impedimento_de_criacao(caminho)) {
            return std::unexpected(ErroRelatorio{"não foi possível criar o arquivo: " +
                                                 impedimento->message()});
        }
        lxw_workbook* livro = livro_;
        livro_ = nullptr;  // workbook_close libera o livro, com ou sem erro
        errno = 0;
        const lxw_error erro = workbook_close(livro);
        const int erro_sistema = errno;
        if (erro != LXW_NO_ERROR) return std::unexpected(erro_relatorio(erro, erro_sistema));
        return {};
    }

private:
    lxw_format* novo_formato() {
        if (!ok()) return nullptr;
        lxw_format* formato = workbook_add_format(livro_);
        if (!formato) erro_ = LXW_ERROR_MEMORY_MALLOC_FAILED;
        return formato;
    }

    void anotar(lxw_error erro) {
        if (erro_ == LXW_NO_ERROR) erro_ = erro;
    }

    lxw_workbook* livro_ = nullptr;
    Formatos formatos_;
    lxw_error erro_ = LXW_NO_ERROR;
};

void aba_resumo(Livro& livro, const DadosRelatorio& dados) {
    const Formatos& f = livro.formatos();
    lxw_worksheet* aba = livro.nova_aba("Resumo");
    livro.larguras(aba, {34, 16});
    livro.congelar_linhas(aba, 1);
    livro.texto(aba, 0, 0, "conferix — relatório de conciliação", f.titulo);

    lxw_row_t linha = 2;
    auto rotulo = [&](const std::string& texto, const std::string& valor) {
        livro.texto(aba, linha, 0, texto, f.negrito);
        livro.texto(aba, linha, 1, valor);
        ++linha;
    };
    rotulo("Competência", dados.competencia.empty() ? "(sem EFD — só Bloco A)" : dados.competencia);
    rotulo("NF-e analisadas", std::to_string(dados.nfe_analisadas));

    if (dados.resultado_b) {
        std::size_t tradicionais = 0, hibridas = 0, so_ibs_cbs = 0;
        for (const ClassificacaoNfe& c : dados.resultado_b->classificacoes) {
            switch (c.balde) {
                case Balde::Tradicional: ++tradicionais; break;
                case Balde::Hibrido: ++hibridas; break;
                case Balde::SoIbsCbs: ++so_ibs_cbs; break;
            }
        }
        ++linha;
        livro.texto(aba, linha, 0, "Classificação em baldes", f.negrito);
        ++linha;
        rotulo("  tradicionais", std::to_string(tradicionais));
        rotulo("  híbridas", std::to_string(hibridas));
        rotulo("  só IBS/CBS", std::to_string(so_ibs_cbs));
    }

    ++linha;
    livro.texto(aba, linha, 0, "Achados", f.cabecalho);
    livro.texto(aba, linha, 1, "Valor em risco", f.cabecalho_moeda);
    ++linha;

    // Os totais juntam os dois blocos.
    constexpr std::array severidades{Severidade::Erro, Severidade::Alerta, Severidade::Info};
    std::array<std::size_t, 3> quantidades{};
    std::array<std::vector<Decimal>, 3> valores;
    auto acumular = [&](const std::vector<Achado>& achados) {
        for (const Achado& achado : achados) {
            const auto indice = static_cast<std::size_t>(achado.severidade);
            ++quantidades[indice];
            if (achado.valor_em_risco) valores[indice].push_back(*achado.valor_em_risco);
        }
    };
    acumular(dados.achados_a);
    if (dados.resultado_b) acumular(dados.resultado_b->achados);

    for (Severidade severidade : severidades) {
        const auto indice = static_cast<std::size_t>(severidade);
        livro.texto(aba, linha, 0,
                    "  " + std::string(rotulo_severidade(severidade)) + " (" +
                        std::to_string(quantidades[indice]) + ")",
                    f.negrito);
        livro.numero(aba, linha, 1, total_para_celula(valores[indice]), f.moeda);
        ++linha;
    }

    ++linha;
    livro.texto(aba, linha, 0,
                "\"Valor em risco\" é o montante da operação envolvida na divergência, não a "
                "penalidade.");
    ++linha;
    livro.texto(aba, linha, 0,
                "Referência RTC: a penalidade por descumprimento da obrigação acessória chega a "
                "6% (CBS) e 12% (IBS) da operação. O cálculo oficial é da autoridade fiscal.");
}

void aba_achados(Livro& livro, const char* nome, const std::string& titulo,
                 const std::vector<Achado>& achados, bool com_item) {
    const Formatos& f = livro.formatos();
    lxw_worksheet* aba = livro.nova_aba(nome);
    livro.texto(aba, 0, 0, titulo, f.titulo);

    std::vector<std::string> cabecalhos{"Chave", "Regra", "Severidade", "Mensagem",
                                        "Valor em risco", "Fonte"};
    if (com_item) cabecalhos.insert(cabecalhos.begin() + 1, "Item");
    for (std::size_t i = 0; i < cabecalhos.size(); ++i) {
        livro.texto(aba, 2, static_cast<lxw_col_t>(i), cabecalhos[i], f.cabecalho);
    }

    if (achados.empty()) {
        livro.texto(aba, 3, 0, "sem achados");
    }
    lxw_row_t linha = 3;
    for (const Achado& achado : achados) {
        lxw_col_t coluna = 0;
        livro.texto(aba, linha, coluna++, std::string(achado.chave.como_str()));
        if (com_item) {
            if (achado.item) livro.numero(aba, linha, coluna, *achado.item);
            ++coluna;
        }
        livro.texto(aba, linha, coluna++, achado.regra);
        livro.texto(aba, linha, coluna++, std::string(rotulo_severidade(achado.severidade)));
        livro.texto(aba, linha, coluna++, achado.mensagem);
        if (achado.valor_em_risco) {
            livro.numero(aba, linha, coluna, valor_para_celula(*achado.valor_em_risco), f.moeda);
        }
        ++coluna;
        livro.texto(aba, linha, coluna, achado.fonte);
        ++linha;
        if (!livro.ok()) return;
    }

    if (com_item) {
        livro.larguras(aba, {46, 6, 14, 11, 70, 16, 60});
    } else {
        livro.larguras(aba, {46, 14, 11, 70, 16, 60});
    }
    livro.congelar_linhas(aba, 3);
}

void aba_classificacao(Livro& livro, const std::vector<ClassificacaoNfe>& classificacoes) {
    const Formatos& f = livro.formatos();
    lxw_worksheet* aba = livro.nova_aba("Classificação");
    livro.texto(aba, 0, 0, "Classificação de cada NF-e em balde", f.titulo);
    livro.texto(aba, 2, 0, "Chave", f.cabecalho);
    livro.texto(aba, 2, 1, "Balde", f.cabecalho);
    livro.texto(aba, 2, 2, "Motivo", f.cabecalho);
    lxw_row_t linha = 3;
    for (const ClassificacaoNfe& c : classificacoes) {
        livro.texto(aba, linha, 0, std::string(c.chave.como_str()));
        livro.texto(aba, linha, 1, std::string(rotulo_balde(c.balde)));
        livro.texto(aba, linha, 2, c.motivo);
        ++linha;
        if (!livro.ok()) return;
    }
    livro.larguras(aba, {46, 12, 70});
    livro.congelar_linhas(aba, 3);
}

// O gravador espera o caminho em UTF-8 (no Windows ele mesmo converte para UTF-16).
std::string caminho_utf8(const fs::path& caminho) {
    const std::u8string texto = caminho.u8string();
    return std::string(texto.begin(), texto.end());
}

}  // namespace

std::expected<void, ErroRelatorio> gravar_relatorio(const std::filesystem::path& caminho,
                                                    const DadosRelatorio& dados) {
    Livro livro(caminho_utf8(caminho));
    aba_resumo(livro, dados);
    aba_achados(livro, "Bloco A", "Bloco A — auditoria do XML da NF-e", dados.achados_a, true);
    if (dados.resultado_b) {
        aba_achados(livro, "Bloco B", "Bloco B — conciliação NF-e × EFD", dados.resultado_b->achados,
                    false);
        aba_classificacao(livro, dados.resultado_b->classificacoes);
    }
    return livro.salvar(caminho);
}

}  // namespace conferix
