import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import globals from 'globals';

// Imports go one way: input -> views -> state -> host and platform. Input
// (the document's listeners, the dispatcher, the form readers) turns events
// into operations and may read views for their memory; views read state but
// never do I/O; state calls host and platform; host and platform know nothing
// of the layers above them. Tests of a screen may drive it through input.
// Types may cross a boundary (a view names a host record); values may not.
const layer = (files, forbidden, ignores = []) => ({
  files,
  ignores,
  rules: {
    '@typescript-eslint/no-restricted-imports': ['error', {
      patterns: forbidden.map((dir) => ({
        group: [`**/${dir}/*`, `../${dir}/*`, `./${dir}/*`],
        message: `This folder may not import from ui/${dir}.`,
        allowTypeImports: true,
      })),
    }],
  },
});

export default tseslint.config(
  { ignores: ['dist/**', 'build*/**', '**/node_modules/**', '**/*.d.ts', 'bench/out/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    rules: {
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      'no-empty': ['error', { allowEmptyCatch: true }],
    },
  },
  // Test fixtures copied out of the tree and run as plain CommonJS scripts.
  {
    files: ['tests/**/fixtures/**/*.js'],
    languageOptions: { sourceType: 'commonjs' },
    rules: { '@typescript-eslint/no-require-imports': 'off' },
  },
  layer(['ui/input/**/*.ts'], ['host', 'platform']),
  layer(['ui/host/**/*.ts'], ['input', 'state', 'views']),
  layer(['ui/platform/**/*.ts'], ['input', 'state', 'views', 'host']),
  layer(['ui/state/**/*.ts'], ['input', 'views']),
  layer(['ui/views/**/*.test.ts'], ['host', 'platform']),
  layer(['ui/views/**/*.ts'], ['input', 'host', 'platform'], ['ui/views/**/*.test.ts']),
  // Markup enters the page in one place, the frame's list module, so a region
  // is written only when its markup changed and a keyed list keeps its rows.
  {
    files: ['ui/**/*.ts'],
    ignores: ['ui/views/frame-list.ts', 'ui/**/*.test.ts', 'ui/views/test-dom.ts'],
    rules: {
      'no-restricted-syntax': ['error',
        ...['innerHTML', 'outerHTML'].map((name) => ({
          selector: `AssignmentExpression > MemberExpression.left[property.name='${name}']`,
          message: `Only ui/views/frame-list.ts writes ${name}: hand it the markup with writeMarkup.`,
        })),
        {
          selector: "CallExpression[callee.property.name='insertAdjacentHTML']",
          message: 'Only ui/views/frame-list.ts writes markup into the page: hand it the markup with writeMarkup.',
        },
      ],
    },
  },
);
