#!/usr/bin/env bash
# Compila para Windows as bibliotecas de que o conferix precisa e as instala em <prefixo>:
#   libxlsxwriter  do pacote-fonte do Debian, com libxlsxwriter-caminhos-utf8.patch (caminhos
#                  UTF-8 e longos) e sem as mensagens dele no stderr;
#   minizip        o que vem no mesmo pacote-fonte (ioapi, unzip e zip), numa biblioteca à
#                  parte com minizip.pc, para os .zip da pasta de NF-e;
#   GoogleTest     de /usr/src/googletest (pacote googletest);
#   toml++         só cabeçalhos, copiados de /usr/include para que nenhum outro cabeçalho do
#                  hospedeiro entre na compilação cruzada;
#   zlib           o libz.a estático do libz-mingw-w64-dev;
#   libdeflate     do pacote-fonte do Debian, na versão do libdeflate-dev do Linux, só a
#                  biblioteca estática (os membros deflate dos .zip, de uma vez).
# O prefixo é um cache: só é refeito quando a receita muda (este script, a correção ou a
# versão de um dos pacotes usados). Quem mudar os compiladores ou as opções de ligação em
# cmake/windows-mingw.cmake apaga o prefixo para refazê-lo.
#
#   ferramentas/windows/dependencias.sh <prefixo>
set -euo pipefail

raiz=$(cd "$(dirname "$0")/../.." && pwd)
prefixo=$(realpath -m "${1:?uso: $0 <prefixo>}")
jobs=${JOBS:-2}
toolchain=$raiz/cmake/windows-mingw.cmake
correcao=$raiz/ferramentas/windows/libxlsxwriter-caminhos-utf8.patch
# A correção vale para esta versão; outra versão do pacote-fonte pede revisão da correção.
versao_xlsxwriter=1.1.4-2
# A libdeflate para Windows é a mesma versão da do Linux.
versao_libdeflate=$(dpkg-query -W -f='${Version}' libdeflate-dev)
sysroot=/usr/x86_64-w64-mingw32

receita=$(
  {
    cat "$0" "$correcao"
    dpkg-query -W googletest libtomlplusplus-dev libz-mingw-w64-dev libdeflate-dev \
      g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  } | sha256sum | cut -d' ' -f1
)
if [ "$(cat "$prefixo/receita" 2>/dev/null)" = "$receita" ]; then
  echo "dependências para Windows em dia: $prefixo"
  exit 0
fi

obra=$prefixo.obra
rm -rf "$prefixo" "$obra"
mkdir -p "$prefixo" "$obra"

# Cada passo escreve no registro da obra; numa falha, o fim dele vai para o stderr e a obra
# fica para exame.
registro=$obra/registro.txt
passo() {
  "$@" >>"$registro" 2>&1 || {
    tail -n 40 "$registro" >&2
    echo "falhou: $* (registro completo em $registro)" >&2
    exit 1
  }
}

cmake_windows=(cmake -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
               -DCMAKE_INSTALL_PREFIX="$prefixo" -DCMAKE_INSTALL_LIBDIR=lib
               -DBUILD_SHARED_LIBS=OFF)

# --- pacotes-fonte -----------------------------------------------------------------------
# O apt-get source precisa de uma entrada deb-src para o espelho Debian já configurado. Ela
# vive numa configuração do apt à parte, dentro da obra, que é apagada no fim: /etc/apt e as
# listas do sistema ficam como estavam.
apt_dir=$obra/apt
mkdir -p "$apt_dir/fontes" "$apt_dir/listas/partial" "$apt_dir/cache/archives/partial" "$obra/fonte"
# shellcheck disable=SC1091
codinome=$(. /etc/os-release && echo "$VERSION_CODENAME")
# shellcheck disable=SC2016  # $(REPO_URI) e $(RELEASE) são campos do apt, não do shell
read -r espelho suite < <(
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' \
    "Identifier: Packages" "Origin: Debian" "Codename: $codinome" | head -n1
) || true
if [ -z "${espelho:-}" ]; then
  espelho=http://deb.debian.org/debian/
  suite=$codinome
fi
cat > "$apt_dir/fontes/debian-fontes.sources" <<EOF
Types: deb-src
URIs: $espelho
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_opcoes=(
  -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/fontes"
  -o "Dir::State::Lists=$apt_dir/listas" -o "Dir::Cache=$apt_dir/cache"
)
# O download roda como o usuário _apt, que precisa escrever nessas pastas.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
  chown -R _apt "$apt_dir" "$obra/fonte"
fi
echo "baixando os pacotes-fonte libxlsxwriter $versao_xlsxwriter e libdeflate $versao_libdeflate de $espelho"
passo apt-get "${apt_opcoes[@]}" update
(cd "$obra/fonte" && passo apt-get "${apt_opcoes[@]}" source --download-only \
  "libxlsxwriter=$versao_xlsxwriter" "libdeflate=$versao_libdeflate")
rm -rf "$apt_dir"

# --- libxlsxwriter -----------------------------------------------------------------------
passo dpkg-source --no-check -x "$obra"/fonte/libxlsxwriter_"$versao_xlsxwriter".dsc "$obra/libxlsxwriter"
passo patch -d "$obra/libxlsxwriter" -p1 --forward -i "$correcao"

# As linhas que o libxlsxwriter escreve no stderr ("[ERROR][…/packager.c:63]: …", "System
# error = …", em inglês e com os caminhos desta máquina) saem todas por LXW_PRINTF, que ele
# mesmo troca pelo REprintf do R quando compilado com USE_R_LANG. Um R.h em que REprintf não
# faz nada as cala, sem mexer no fonte: o código de erro continua voltando, e o conferix o diz
# em português.
mkdir -p "$obra/sem-stderr"
echo '#define REprintf(...) ((void) 0)' > "$obra/sem-stderr/R.h"

# Minizip embutido (com o iowin32.c) e o libz.a estático; sem MD5 do OpenSSL.
passo "${cmake_windows[@]}" -S "$obra/libxlsxwriter" -B "$obra/libxlsxwriter-build" \
  -DZLIB_INCLUDE_DIR="$sysroot/include" -DZLIB_LIBRARY="$sysroot/lib/libz.a" \
  -DCMAKE_C_FLAGS="-DUSE_R_LANG -I$obra/sem-stderr"
passo cmake --build "$obra/libxlsxwriter-build" -j "$jobs"
passo cmake --install "$obra/libxlsxwriter-build"

# A biblioteca estática pede a zlib ao ligar: o pkg-config do conferix resolve -lz primeiro
# na pasta lib do prefixo, e lá só há o libz.a (nunca o libz.dll.a, que pediria zlib1.dll).
ln -sf "$sysroot/lib/libz.a" "$prefixo/lib/libz.a"

# --- minizip -----------------------------------------------------------------------------
# O conferix lê os .zip da pasta pelo minizip: no Linux, o libminizip do Debian, o mesmo que
# o libxlsxwriter liga. Aqui, o minizip embutido no libxlsxwriter, compilado à parte com as
# mesmas definições, para que o .exe tenha um minizip só: o libxlsxwriter.a traz o ioapi e o
# zip idênticos, e o ligador usa cada objeto uma vez (o de quem vier primeiro).
fonte_minizip=$obra/libxlsxwriter/third_party/minizip
for f in ioapi unzip zip; do
  passo x86_64-w64-mingw32-gcc-posix -O2 -DUSE_FILE32API -I"$sysroot/include" \
    -c "$fonte_minizip/$f.c" -o "$obra/minizip-$f.o"
done
passo x86_64-w64-mingw32-ar rcs "$prefixo/lib/libminizip.a" "$obra"/minizip-{ioapi,unzip,zip}.o
mkdir -p "$prefixo/include/minizip"
cp "$fonte_minizip"/{ioapi,unzip,zip,crypt}.h "$prefixo/include/minizip/"
cat > "$prefixo/lib/pkgconfig/minizip.pc" <<EOF
prefix=$prefixo
libdir=\${prefix}/lib
includedir=\${prefix}/include/minizip

Name: minizip
Description: minizip embutido no libxlsxwriter $versao_xlsxwriter
Version: 1.1
Cflags: -I\${includedir}
Libs: -L\${libdir} -lminizip -lz
EOF

# --- libdeflate --------------------------------------------------------------------------
# Só a biblioteca estática, compilada direto dos fontes (os comuns e os do x86, com a escolha
# do código pela CPU na hora), sem o programa gzip e sem a DLL.
passo dpkg-source --no-check -x "$obra"/fonte/libdeflate_"$versao_libdeflate".dsc "$obra/libdeflate"
objetos=()
for f in "$obra"/libdeflate/lib/*.c "$obra"/libdeflate/lib/x86/*.c; do
  o=$obra/libdeflate-$(basename "$(dirname "$f")")-$(basename "$f" .c).o
  passo x86_64-w64-mingw32-gcc-posix -O2 -fvisibility=hidden -I"$obra/libdeflate" -c "$f" -o "$o"
  objetos+=("$o")
done
passo x86_64-w64-mingw32-ar rcs "$prefixo/lib/libdeflate.a" "${objetos[@]}"
cp "$obra/libdeflate/libdeflate.h" "$prefixo/include/"
cat > "$prefixo/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$prefixo
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libdeflate
Description: libdeflate $versao_libdeflate (pacote-fonte do Debian), estática
Version: ${versao_libdeflate%-*}
Cflags: -I\${includedir}
Libs: -L\${libdir} -ldeflate
EOF

# --- GoogleTest --------------------------------------------------------------------------
passo "${cmake_windows[@]}" -S /usr/src/googletest -B "$obra/googletest-build" -DBUILD_GMOCK=OFF
passo cmake --build "$obra/googletest-build" -j "$jobs"
passo cmake --install "$obra/googletest-build"

# --- toml++ ------------------------------------------------------------------------------
mkdir -p "$prefixo/include"
cp -r /usr/include/toml++ "$prefixo/include/"

rm -rf "$obra"
echo "$receita" > "$prefixo/receita"
echo "dependências para Windows instaladas em $prefixo"
