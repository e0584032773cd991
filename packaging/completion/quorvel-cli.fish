# fish completion for quorvel-cli: the options, the algorithm names after -a (asked from the
# program itself with --list-algorithms, one after each comma), the --format values, and file
# names.

function __quorvel_cli_algorithms
    set -l program (commandline -opc)[1]
    echo all
    $program --list-algorithms 2>/dev/null
end

complete -c quorvel-cli -s a -l algorithms -x -a '(__fish_complete_list , __quorvel_cli_algorithms)' -d 'Check sums to compute'
complete -c quorvel-cli -l base64 -d 'Values in Base64 instead of hexadecimal'
complete -c quorvel-cli -l upcase -d 'Hexadecimal in upper case'
complete -c quorvel-cli -l crlf -d 'End lines with CR LF'
complete -c quorvel-cli -s j -l jobs -x -d 'Threads to use'
complete -c quorvel-cli -l format -x -a 'report gnu bsd sfv' -d 'What to print per file'
complete -c quorvel-cli -s r -l recursive -d 'Report the files under each directory'
complete -c quorvel-cli -s L -l dereference -d 'With -r, walk symbolic links to directories too'
complete -c quorvel-cli -l files-from -r -F -d 'Report the names read from a file'
complete -c quorvel-cli -s 0 -l null -d 'Names in the list are ended by NUL'
complete -c quorvel-cli -s z -l zero -d 'Sum-file records ended by NUL'
complete -c quorvel-cli -l progress -d 'Show a progress line on standard error'
complete -c quorvel-cli -l no-progress -d 'Never show the progress line'
complete -c quorvel-cli -s c -l check -d 'Check the values that each sum file lists'
complete -c quorvel-cli -l ignore-missing -d 'When checking, pass over missing files'
complete -c quorvel-cli -l quiet -d 'When checking, print no OK lines'
complete -c quorvel-cli -l status -d 'When checking, print nothing; the exit status tells'
complete -c quorvel-cli -l strict -d 'When checking, improperly formatted lines fail'
complete -c quorvel-cli -s w -l warn -d 'When checking, warn about improperly formatted lines'
complete -c quorvel-cli -l audit -r -F -d 'Say what changed under the paths since the sum file was written'
complete -c quorvel-cli -l update -r -F -d 'Add the files under the paths that the sum file does not name'
complete -c quorvel-cli -s h -l help -d 'Show the help and exit'
complete -c quorvel-cli -l version -d 'Show the version and exit'
