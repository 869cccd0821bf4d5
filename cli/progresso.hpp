#pragma once
// Andamento da leitura de uma pasta grande, para quem olha o terminal: uma linha que se
// reescreve na saída de erros ("lendo NF-e: 12 345 arquivos…"). Só aparece depois de um
// segundo de leitura, muda no máximo quatro vezes por segundo e some no fim; sem terminal
// na saída de erros não sai nada. Uma só thread: a que lê a pasta avança a contagem.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace conferix {

// "12 345": grupos de três dígitos separados por espaço.
std::string agrupar_milhares(std::size_t n);

class ProgressoLeitura {
public:
    using Relogio = std::chrono::steady_clock;
    // Recebe a linha a mostrar, ou "" para apagá-la.
    using Tela = std::function<void(std::string_view)>;

    static constexpr Relogio::duration espera = std::chrono::seconds(1);
    static constexpr Relogio::duration intervalo = std::chrono::milliseconds(250);

    // O tempo conta a partir daqui; a linha vai para o terminal da saída de erros, se houver.
    ProgressoLeitura();
    // `tela` vazia: não mostra nada nem consulta o relógio.
    ProgressoLeitura(Tela tela, Relogio::time_point inicio);
    ~ProgressoLeitura() { limpar(); }
    ProgressoLeitura(const ProgressoLeitura&) = delete;
    ProgressoLeitura& operator=(const ProgressoLeitura&) = delete;

    // Mais um arquivo lido. Sem tela, só a soma: nada por arquivo que se meça.
    void avancar() {
        ++arquivos_;
        if (tela_) atualizar(Relogio::now());
    }
    void avancar(Relogio::time_point agora) {
        ++arquivos_;
        if (tela_) atualizar(agora);
    }

    // Apaga a linha, se está à mostra; um avancar depois dela a traz de volta.
    void limpar();

private:
    void atualizar(Relogio::time_point agora);

    Tela tela_;
    Relogio::time_point proxima_;
    std::size_t arquivos_ = 0;
    bool mostrada_ = false;
};

}  // namespace conferix
