// The start-up sequence up to the shown main window. Kept apart from main() so that tests run
// it with their own folder, session manager and first screens.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>

namespace lumaris {

class GerenciadorAutenticacao;
class JanelaPrincipal;
struct LocaisPrograma;

// The first screen for each outcome of the session resume.
struct PrimeirasTelas {
  std::function<void(JanelaPrincipal&)> com_sessao;  // resumed: the dashboard
  std::function<void(JanelaPrincipal&)> sem_sessao;  // otherwise: the login screen
};

// Reads `pasta`/configuracao.json (warnings to `diagnostico`; errors there and in an error box)
// and points `sessao` at `pasta`/sessao.json. Without a saved login to resume, builds the login
// screen while the window is hidden, then shows it. With one, shows the window at once with a
// waiting text and refreshes the token on a worker thread; the first screen replaces the text
// when the answer is in. `sessao` and `telas` are used until then, so `sessao` must outlive
// that worker (the program's `auth` does); `telas` is copied. Gives nullptr, with no window
// made, when the settings do not allow the program to start.
JanelaPrincipal* iniciar(const std::filesystem::path& pasta, GerenciadorAutenticacao& sessao,
                         const PrimeirasTelas& telas, std::ostream& diagnostico);

// The same with the settings files and the session folder of `locais`; an installed program's
// folder is created first, private to the user.
JanelaPrincipal* iniciar(const LocaisPrograma& locais, GerenciadorAutenticacao& sessao,
                         const PrimeirasTelas& telas, std::ostream& diagnostico);

}  // namespace lumaris
