# Alvos principais: `make demo` e `make test`. Ambos instalam o que faltar.
BUILD ?= build
TIPO ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: deps configurar compilar test demo asan tsan limpar bench fuzz windows windows-test

deps:
	@./ferramentas/instalar-dependencias.sh

configurar: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TIPO) $(CMAKE_FLAGS)

compilar: configurar
	cmake --build $(BUILD) -j $(JOBS)

test: compilar
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Só o programa: testes e alvos de fuzzing ficam para o make test.
demo: configurar
	cmake --build $(BUILD) -j $(JOBS) --target conferix
	./$(BUILD)/cli/conferix demo

# Os testes sob AddressSanitizer e UndefinedBehaviorSanitizer, numa pasta à parte.
asan:
	$(MAKE) test BUILD=build-asan TIPO=Debug CMAKE_FLAGS="$(CMAKE_FLAGS) -DCONFERIX_SANITIZE=ON"

# Sob o ThreadSanitizer, numa pasta à parte, o que roda em várias threads: os testes do cli
# (a leitura da pasta em paralelo, com saída igual à de uma thread) e os casos de console, que
# rodam o programa com uma thread por núcleo. Só os alvos deles são compilados. Uma corrida de
# dados encerra o processo com erro (halt_on_error), e o teste falha.
TSAN_TESTES = ^(conferix_cli_testes\.|golden\.)
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONFERIX_TSAN=ON $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target conferix conferix_cli_testes
	TSAN_OPTIONS="halt_on_error=1 exitcode=66 $(TSAN_OPTIONS)" \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R '$(TSAN_TESTES)'

# Benchmark (fora do make test): compila em Release, gera em /tmp os meses que faltarem e mede.
bench: deps
	python3 bench/rodar.py

# Windows: compilação cruzada com o MinGW-w64 e executável estático em dist/conferix.exe.
# As dependências compiladas para Windows ficam em cache em $(BUILD_WINDOWS)/deps.
# windows-test compila a árvore inteira e roda toda a suíte sob o wine64.
BUILD_WINDOWS ?= build-windows
AMBIENTE_WINDOWS = BUILD_WINDOWS=$(BUILD_WINDOWS) TIPO=$(TIPO) CMAKE_FLAGS="$(CMAKE_FLAGS)" JOBS=$(JOBS)
windows:
	$(AMBIENTE_WINDOWS) ./ferramentas/windows/compilar.sh

windows-test:
	$(AMBIENTE_WINDOWS) ./ferramentas/windows/compilar.sh --testes

# O cache das dependências para Windows fica: rm -rf $(BUILD_WINDOWS) para refazê-lo.
limpar:
	rm -rf build build-asan build-tsan $(BUILD_WINDOWS)/conferix dist

# Fuzzing com o libFuzzer (fora do make test e da CI): make fuzz ALVO=ler_nfe MINUTOS=30
# Compila os alvos com clang 16, libc++, ASan e UBSan em build-fuzz e roda o alvo no próprio
# processo pelo tempo pedido, recomeçando depois de quedas e travamentos (fuzz/rodar.sh; o
# prazo de uma entrada é de relógio, e sob nice numa máquina cheia 10 s já deram falsos). Em
# SAIDA_FUZZ/ALVO ficam o corpus que o fuzzer achou (corpus/), as entradas que derrubaram o
# alvo (achados/) e o registro (fuzz.log). SEMENTES: outras pastas de sementes, só lidas
# (ex.: as amostras). Um alvo novo: fuzz/alvo_<nome>.cpp, uma linha em fuzz/CMakeLists.txt,
# fuzz/sementes/<nome>, fuzz/regressoes/<nome> e, se houver, o dicionário abaixo.
ALVO ?= ler_nfe
MINUTOS ?= 30
SAIDA_FUZZ ?= /tmp/conferix-fuzz
SEMENTES ?=
DICIONARIO_ler_nfe = fuzz/nfe.dict
DICIONARIO_ler_efd = fuzz/efd.dict
DICIONARIO_ler_evento = fuzz/evento.dict
DICIONARIO_ler_inutilizacao = fuzz/inutilizacao.dict
DICIONARIO_valor_decimal = fuzz/decimal.dict
DICIONARIO_decimal = fuzz/decimal.dict
DICIONARIO_ler_zip = fuzz/zip.dict
DICIONARIO ?= $(DICIONARIO_$(ALVO))
fuzz: SHELL := /bin/bash
fuzz: .SHELLFLAGS := -o pipefail -c
fuzz:
	@./ferramentas/instalar-dependencias.sh fuzz
	CXX=clang++-16 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONFERIX_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target alvo_$(ALVO)
	mkdir -p $(SAIDA_FUZZ)/$(ALVO)
	fuzz/rodar.sh build-fuzz/fuzz/alvo_$(ALVO) $(SAIDA_FUZZ)/$(ALVO) $(MINUTOS) \
	  -timeout=60 -rss_limit_mb=2048 -max_len=262144 $(if $(DICIONARIO),-dict=$(DICIONARIO)) \
	  -- fuzz/sementes/$(ALVO) fuzz/regressoes/$(ALVO) $(SEMENTES) 2>&1 | tee $(SAIDA_FUZZ)/$(ALVO)/fuzz.log
